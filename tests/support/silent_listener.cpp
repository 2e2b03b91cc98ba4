/*
 * Opens a loopback TCP listener on a port the kernel picks, then connects one non-blocking socket
 * of its own to it, so the queue is already full before any client arrives. start() must succeed
 * before port() means anything. stop() closes both sockets. The destructor and every failure path
 * run it, so a half-started object keeps no descriptors.
 */
#include "support/silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace test_support {

silent_listener::~silent_listener() { stop(); }

bool silent_listener::start(std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  // Each failure records the text of errno and closes whatever was already opened, so the caller
  // gets false with nothing left open.
  auto fail = [&](const char* what) {
    *error = std::string("silent_listener: ") + what + " failed: " + std::strerror(errno);
    stop();
    return false;
  };
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listener < 0) return fail("socket");
  // Port 0 in the zeroed address lets bind pick a free port. getsockname then reads that port back
  // into addr, which the filler reuses as its target.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
  if (::listen(m_listener, 0) != 0) return fail("listen");
  if (::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail("getsockname");
  m_port = ntohs(addr.sin_port);
  // Backlog 0 holds one established connection: once ours is in, the queue is full.
  m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_filler < 0) return fail("socket");
  // A non-blocking connect normally answers EINPROGRESS; the poll below waits up to 5 seconds for
  // it to finish.
  if (::connect(m_filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    return fail("connect");
  }
  pollfd p{m_filler, POLLOUT, 0};
  if (::poll(&p, 1, 5000) != 1) return fail("waiting for the filler connection");
  int so_error = 0;
  socklen_t so_len = sizeof so_error;
  ::getsockopt(m_filler, SOL_SOCKET, SO_ERROR, &so_error, &so_len);
  // SO_ERROR carries the outcome of the connect. It is copied into errno so fail reports its text.
  if (so_error != 0) {
    errno = so_error;
    return fail("filler connect");
  }
  return true;
}

void silent_listener::stop() {
  if (m_filler >= 0) ::close(m_filler);
  if (m_listener >= 0) ::close(m_listener);
  m_filler = m_listener = -1;
}

}  // namespace test_support
