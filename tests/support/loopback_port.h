// Public test support: free TCP ports on 127.0.0.1 and waiting for a listener there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

// A port the kernel just handed out for 127.0.0.1 (bind to port 0, then closed); 0 on failure.
// Another process may take it before the caller binds it: servers started on it retry on a clash.
uint16_t free_port();

// `count` ports as free_port() gives them, all different and none of them in `taken`: each
// stays bound until all are picked, as a port given back can be handed out again at once.
// Empty on failure.
std::vector<uint16_t> free_ports(std::size_t count, const std::vector<uint16_t>& taken = {});

// True when a TCP connect to 127.0.0.1:port succeeds now.
bool port_accepts(uint16_t port);

// True when process `pid` itself holds a socket listening on 127.0.0.1:port (of its own
// network namespace), not merely some process: a server that lost its port to another
// process, whose listener then accepts, is not taken for up.
bool listens_on(pid_t pid, uint16_t port);

// Polls port_accepts until it succeeds or timeout passes.
bool wait_for_port(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace test_support
