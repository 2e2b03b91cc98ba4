/*
 * Builds black_hole, a loopback listener with a backlog of 0 that never accepts. It fills its own
 * accept queue with non-blocking connects until one stays pending. Later connects to port() then
 * hang, so tests can reach connect timers.
 */
#include "transport_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace transport_test {

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// True when a non-blocking connect to port is still pending after wait.
bool connect_hangs(uint16_t port, int& fd, std::chrono::milliseconds wait) {
    // Non-blocking, so connect returns at once with EINPROGRESS instead of blocking on a dropped
    // SYN.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    sockaddr_in address = loopback(port);
    // An immediate success or any other error means this connect was not left hanging. The caller
    // still keeps a valid fd as a filler.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return false;
    if (errno != EINPROGRESS)
        return false;
    pollfd p{fd, POLLOUT, 0};
    // poll returns 0 when the socket did not become writable within wait, which means the
    // connection is still not established.
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
}

}  // namespace

black_hole::black_hole() {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_listener < 0)
        return;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    // Binding port 0 lets the kernel choose a port, which getsockname then reads back. On any
    // failure m_port stays 0.
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 0) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    const uint16_t port = ntohs(address.sin_port);
    // Fill the accept queue until a connect stays pending.
    for (int i = 0; i < 8; ++i) {
        int fd = -1;
        const bool hangs = connect_hangs(port, fd, std::chrono::milliseconds(200));
        if (fd >= 0)
            m_fillers.push_back(fd);
        if (hangs) {
            m_port = port;
            return;
        }
    }
}

black_hole::~black_hole() {
    for (int fd : m_fillers)
        ::close(fd);
    if (m_listener >= 0)
        ::close(m_listener);
}

}  // namespace transport_test
