// Public test support: the processes running now, found by their command lines.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

// The processes whose command line holds `text` (an ended one, not yet reaped, holds none).
std::vector<pid_t> processes_naming(const std::string& text);

}  // namespace test_support
