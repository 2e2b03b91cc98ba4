// Test support of the crash tests: the C library's local time of a second, as text.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>

inline std::string library_local_text(std::int64_t seconds, const char* format) {
  tzset();
  time_t at = static_cast<time_t>(seconds);
  struct tm parts {};
  localtime_r(&at, &parts);
  char out[64];
  std::strftime(out, sizeof out, format, &parts);
  return out;
}
