// Internal to platform_crash: the name of a crash dump, "<prefix>_YYYYMMDDhhmmss.dmp".
#pragma once

#include <cstddef>

#include "platform/crash/local_clock.h"

namespace platform {

// Writes the name for the local time `at` into `out`, cut to `capacity` bytes with the
// terminator (as snprintf would); returns its length. Async-signal-safe.
std::size_t format_dump_file_name(char* out, std::size_t capacity, const char* prefix, const civil_time& at);

}  // namespace platform
