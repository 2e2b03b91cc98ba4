// Internal to platform_crash: the local wall-clock time, readable inside a signal handler.
// localtime_r may take locks and read files, so the offsets from UTC are learnt ahead of
// time and the calendar is computed by hand.
#pragma once

#include <cstdint>

namespace platform {

struct civil_time {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The calendar fields of `seconds` since the epoch, counted without any offset.
civil_time civil_from_seconds(std::int64_t seconds);

class local_clock {
 public:
  // Learns the local offsets from UTC (time zone and daylight saving changes) for the
  // `span` seconds from `from` on, with localtime_r. Not async-signal-safe: call it at
  // start-up. After the span the last offset holds.
  void prepare(std::int64_t from, std::int64_t span);

  // Seconds east of UTC at `seconds` since the epoch. Async-signal-safe.
  long offset_at(std::int64_t seconds) const;
  // The local time at `seconds` since the epoch. Async-signal-safe.
  civil_time local_time(std::int64_t seconds) const;

 private:
  struct period {
    std::int64_t from;  // first second of this offset
    long offset;
  };
  static constexpr int k_capacity = 32;
  period m_periods[k_capacity] = {};
  int m_count = 0;
};

}  // namespace platform
