#include "platform/crash/local_clock.h"

#include <time.h>

namespace platform {

namespace {

constexpr std::int64_t k_day = 86400;

long offset_from_library(std::int64_t seconds) {
  time_t at = static_cast<time_t>(seconds);
  struct tm parts {};
  if (localtime_r(&at, &parts) == nullptr) return 0;
  return parts.tm_gmtoff;
}

std::int64_t floor_divide(std::int64_t a, std::int64_t b) { return (a >= 0 ? a : a - (b - 1)) / b; }

}  // namespace

civil_time civil_from_seconds(std::int64_t seconds) {
  std::int64_t days = floor_divide(seconds, k_day);
  std::int64_t second_of_day = seconds - days * k_day;

  // Days since 1970-01-01 to a proleptic Gregorian date, counting in 400-year eras that
  // begin on 1 March, so the leap day falls at the end of each year of the count.
  days += 719468;
  std::int64_t era = floor_divide(days, 146097);
  std::int64_t day_of_era = days - era * 146097;
  std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  std::int64_t month_from_march = (5 * day_of_year + 2) / 153;

  civil_time time;
  time.day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  time.month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  time.year = static_cast<int>(year_of_era + era * 400 + (time.month <= 2 ? 1 : 0));
  time.hour = static_cast<int>(second_of_day / 3600);
  time.minute = static_cast<int>(second_of_day / 60 % 60);
  time.second = static_cast<int>(second_of_day % 60);
  return time;
}

void local_clock::prepare(std::int64_t from, std::int64_t span) {
  tzset();
  m_count = 0;
  m_periods[m_count++] = {from, offset_from_library(from)};
  // Offsets change at most a few times a year and never twice in a day: sample daily,
  // then find the exact second of each change by bisection.
  std::int64_t before = from;
  for (std::int64_t after = from + k_day; after <= from + span && m_count < k_capacity; after += k_day) {
    long offset = offset_from_library(after);
    if (offset != m_periods[m_count - 1].offset) {
      std::int64_t low = before, high = after;  // offset(low) is the old one, offset(high) the new
      while (high - low > 1) {
        std::int64_t middle = low + (high - low) / 2;
        if (offset_from_library(middle) == offset) high = middle;
        else low = middle;
      }
      m_periods[m_count++] = {high, offset};
    }
    before = after;
  }
}

long local_clock::offset_at(std::int64_t seconds) const {
  if (m_count == 0) return 0;
  long offset = m_periods[0].offset;
  for (int i = 1; i < m_count && m_periods[i].from <= seconds; ++i) offset = m_periods[i].offset;
  return offset;
}

civil_time local_clock::local_time(std::int64_t seconds) const { return civil_from_seconds(seconds + offset_at(seconds)); }

}  // namespace platform
