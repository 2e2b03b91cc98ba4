// Public test support: bounded polling for a condition another thread or process brings about.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// Calls condition() until it answers true or timeout passes; answers its last result.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace test_support
