#include "support/loopback_port.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace test_support {

namespace {
sockaddr_in loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A socket bound to 127.0.0.1 on a port of the kernel's choice, and that port; -1 on failure.
int bind_any_port(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// Inodes of the TCP sockets listening on 127.0.0.1:port, from a /proc/.../net/tcp table.
std::vector<std::string> listener_inodes(const std::string& table, uint16_t port) {
  // The kernel prints the address as the number its network-order bytes make here.
  char local[32];
  std::snprintf(local, sizeof local, "%08X:%04X", static_cast<unsigned>(htonl(INADDR_LOOPBACK)), port);
  std::vector<std::string> inodes;
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // State 0A is a listening socket; the inode is shaped like the link target readlink gives for
    // a socket descriptor.
    if (address == local && state == "0A") inodes.push_back("socket:[" + inode + "]");
  }
  return inodes;
}

}  // namespace

uint16_t free_port() {
  std::vector<uint16_t> ports = free_ports(1);
  return ports.empty() ? 0 : ports[0];
}

std::vector<uint16_t> free_ports(std::size_t count, const std::vector<uint16_t>& taken) {
  std::vector<int> held;
  std::vector<uint16_t> ports;
  // Each port in `taken` can be handed out at most once, so this many sockets always do.
  while (ports.size() < count && held.size() < count + taken.size()) {
    uint16_t port = 0;
    int fd = bind_any_port(&port);
    // A failed bind ends the search early, and the check below then returns nothing.
    if (fd < 0) break;
    held.push_back(fd);
    if (std::find(taken.begin(), taken.end(), port) == taken.end()) ports.push_back(port);
  }
  for (int fd : held) ::close(fd);
  // All or nothing: fewer than count ports give an empty vector, so free_port returns 0.
  if (ports.size() < count) ports.clear();
  return ports;
}

bool port_accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = loopback(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool listens_on(pid_t pid, uint16_t port) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::vector<std::string> inodes = listener_inodes(read_file(proc + "/net/tcp"), port);
  if (inodes.empty()) return false;
  DIR* fds = ::opendir((proc + "/fd").c_str());
  if (fds == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(fds)) {
    char target[64];
    // One byte is kept free for the terminator. Entries that are not links, such as "." and "..",
    // give -1 and are skipped.
    ssize_t length = ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    if (std::find(inodes.begin(), inodes.end(), target) != inodes.end()) found = true;
  }
  ::closedir(fds);
  return found;
}

bool wait_for_port(uint16_t port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 10 ms; a successful connect means something is listening.
  while (!port_accepts(port)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace test_support
