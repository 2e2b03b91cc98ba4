// Public: the full path of the running executable.
#pragma once

#include <string>

namespace platform {

// 0 with out set to the executable's absolute path (/proc/self/exe), the
// path it was started from even after its file was removed or replaced;
// -1 when it cannot be read: out is untouched and the last error is set.
int executable_path(std::string& out);

}  // namespace platform
