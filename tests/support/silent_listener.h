// Public test support: a port on 127.0.0.1 whose connects never complete, for connect timeouts.
#pragma once

#include <cstdint>
#include <string>

namespace test_support {

// A listener with a full accept queue that never accepts: the kernel drops every further SYN,
// so a client's connect stays pending until its own timeout.
class silent_listener {
 public:
  silent_listener() = default;
  ~silent_listener();
  silent_listener(const silent_listener&) = delete;
  silent_listener& operator=(const silent_listener&) = delete;

  // Listens with backlog 0 and fills the queue with one connection of its own.
  bool start(std::string* error);
  uint16_t port() const { return m_port; }
  void stop();

 private:
  int m_listener = -1;
  int m_filler = -1;
  uint16_t m_port = 0;
};

}  // namespace test_support
