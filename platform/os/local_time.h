// Public: the local wall-clock time with microseconds, as text.
#pragma once

#include <string>

namespace platform {

// Local time now, as "2026-Dec-15 11:30:52.123456" (four-digit year,
// English month abbreviation, two-digit day, time with six-digit
// microseconds). Safe to call from any thread.
std::string local_time_text();

// The same text, appended to out.
void append_local_time_text(std::string& out);

}  // namespace platform
