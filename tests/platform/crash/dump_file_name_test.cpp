/*
 * Checks that format_dump_file_name writes prefix_YYYYMMDDhhmmss.dmp with zero-padded fields into
 * a caller's buffer. A null prefix counts as empty, the text is cut to the capacity with a closing
 * NUL, and the returned length is the length actually stored.
 */
#include "platform/crash/dump_file_name.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

using platform::civil_time;
using platform::format_dump_file_name;

TEST(dump_file_name, prefix_and_local_time) {
  const civil_time crash_time{2023, 11, 5, 9, 30, 7};
  // 259 + 1 + 14 + 4 = 278 characters still fit the 1024-byte buffer, so the long prefix must come
  // back whole.
  const std::string long_prefix(259, 'p');
  struct {
    const char* prefix;
    civil_time at;
    std::string expected;
  } cases[] = {
      {"vvarnex.client", crash_time, "vvarnex.client_20231105093007.dmp"},
      {"vvarnex.client", {2026, 12, 31, 23, 59, 59}, "vvarnex.client_20261231235959.dmp"},
      {"vvarnex.client", {999, 1, 1, 0, 0, 0}, "vvarnex.client_09990101000000.dmp"},  // padded like %04d
      {"", crash_time, "_20231105093007.dmp"},  // after the prefix was released
      {nullptr, crash_time, "_20231105093007.dmp"},
      {long_prefix.c_str(), crash_time, long_prefix + "_20231105093007.dmp"},
  };
  for (const auto& row : cases) {
    char name[1024];
    std::size_t length = format_dump_file_name(name, sizeof name, row.prefix, row.at);
    EXPECT_EQ(std::string(name), row.expected);
    EXPECT_EQ(length, row.expected.size());
  }
}

TEST(dump_file_name, cut_to_the_buffer_like_snprintf) {
  const civil_time crash_time{2023, 11, 5, 9, 30, 7};
  struct {
    std::size_t capacity;
    std::string expected;
  } cases[] = {
      {16, "vvarnex.client_"},
      {15, "vvarnex.client"},
      {34, "vvarnex.client_20231105093007.dmp"},  // exactly enough
      {33, "vvarnex.client_20231105093007.dm"},
      {1, ""},
  };
  for (const auto& row : cases) {
    char name[64];
    // Filling with 'x' makes a stray write show: with capacity 16 the NUL belongs at index 15, and
    // index 16 must stay 'x'.
    std::memset(name, 'x', sizeof name);
    std::size_t length = format_dump_file_name(name, row.capacity, "vvarnex.client", crash_time);
    EXPECT_EQ(std::string(name), row.expected) << row.capacity;
    // Unlike snprintf, the returned length counts what was stored, such as 15 for capacity 16, and
    // not the 33 characters the full name needs.
    EXPECT_EQ(length, row.expected.size());
    EXPECT_EQ(name[row.capacity], 'x') << "nothing written past the buffer";
  }
  char untouched = 'x';
  // Capacity 0 writes nothing, not even a NUL, and returns 0.
  EXPECT_EQ(format_dump_file_name(&untouched, 0, "vvarnex.client", crash_time), 0u);
  EXPECT_EQ(untouched, 'x');
}

}  // namespace
