// Public test support: moves the calling thread into a network namespace of its own with loopback up.
#pragma once

#include <string>

namespace test_support {

// After it, the calling thread and every thread and process it starts from then on see only
// their own 127.0.0.1, so fixed ports (80, 61001) are free and nothing leaves the machine.
// Call it before starting other threads (in SetUpTestSuite or main). Needs root (CAP_SYS_ADMIN);
// false with *error filled otherwise, and the test should skip.
bool enter_new_net_namespace(std::string* error);

}  // namespace test_support
