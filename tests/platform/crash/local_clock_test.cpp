#include "platform/crash/local_clock.h"

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library_local_text.h"
#include "support/scoped_env.h"

namespace {

using platform::civil_from_seconds;
using platform::civil_time;
using platform::local_clock;

std::string text(const civil_time& t) {
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return out;
}

std::string library_local_text_of(std::int64_t seconds) { return library_local_text(seconds, "%Y-%m-%d %H:%M:%S"); }

TEST(local_clock, calendar_of_seconds_since_the_epoch) {
  struct {
    std::int64_t seconds;
    const char* expected;
  } cases[] = {
      {0, "1970-01-01 00:00:00"},
      {-1, "1969-12-31 23:59:59"},            // before the epoch: rounds towards the past
      {951782400, "2000-02-29 00:00:00"},     // leap day of a year divisible by 400
      {951868799, "2000-02-29 23:59:59"},
      {1699176607, "2023-11-05 09:30:07"},
      {4107456000, "2100-02-28 00:00:00"},    // 2100 is no leap year
      {4107542400, "2100-03-01 00:00:00"},
      {253402300799, "9999-12-31 23:59:59"},
  };
  for (const auto& row : cases) EXPECT_EQ(text(civil_from_seconds(row.seconds)), row.expected) << row.seconds;
}

// The clock must agree with the C library to the second, across the offset changes of the
// span it prepared, in zones with half-hour offsets and daylight saving both ways.
TEST(local_clock, agrees_with_the_library_across_offset_changes) {
  const char* const zones[] = {
      "UTC0",
      "CST-8",                          // the client's home: no daylight saving
      "EST5EDT,M3.2.0,M11.1.0",         // POSIX rules, no data files needed
      "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",  // a half-hour change, southern summer
      "Europe/Berlin",
      "Asia/Kolkata",
  };
  const std::int64_t from = 1672531200;  // 2023-01-01
  const std::int64_t span = 2 * 366 * 86400;
  for (const char* zone : zones) {
    test_support::scoped_env tz("TZ", std::string(zone));
    tzset();
    local_clock clock;
    clock.prepare(from, span);

    // Every hour, and each second around each change the library shows.
    std::vector<std::int64_t> probes;
    long previous = 0;
    for (std::int64_t t = from; t < from + span; t += 3600) {
      time_t at = static_cast<time_t>(t);
      struct tm parts {};
      localtime_r(&at, &parts);
      if (t != from && parts.tm_gmtoff != previous) {
        for (std::int64_t s = t - 3601; s <= t + 1; ++s) probes.push_back(s);
      }
      previous = parts.tm_gmtoff;
      probes.push_back(t);
    }
    for (std::int64_t t : probes) {
      ASSERT_EQ(text(clock.local_time(t)), library_local_text_of(t)) << zone << " at " << t;
    }
  }
  tzset();
}

TEST(local_clock, before_preparing_it_is_utc_and_after_its_span_the_last_offset_holds) {
  local_clock unprepared;
  EXPECT_EQ(unprepared.offset_at(1699176607), 0);

  {
    test_support::scoped_env tz("TZ", std::string("EST5EDT,M3.2.0,M11.1.0"));
    tzset();
    local_clock clock;
    clock.prepare(1672531200, 86400);  // one winter day of 2023
    EXPECT_EQ(clock.offset_at(1672531200), -5 * 3600);
    EXPECT_EQ(clock.offset_at(1689000000), -5 * 3600) << "summer of 2023 lies past the span";
  }
  tzset();  // back to the zone of the environment
}

}  // namespace
