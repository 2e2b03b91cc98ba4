/*
 * Tests parsing of lines in the form of /proc/<pid>/maps: start-end in hex, four permission
 * letters, a hex offset, a major:minor device, an inode and an optional path. parse_maps_line
 * fills a maps_entry, giving the path as a pointer and a length, and rejects lines of any other
 * form. maps_reader opens a file and hands out its lines one at a time, or raw bytes through
 * read_raw.
 */
#include "platform/crash/maps_reader.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using platform::maps_entry;
using platform::maps_reader;
using platform::parse_maps_line;

TEST(maps_reader, parses_the_lines_the_kernel_writes) {
  struct {
    const char* line;
    std::uintptr_t start, end;
    std::uint64_t offset, inode;
    bool readable, executable;
    const char* path;
  } cases[] = {
      {"55eb4d261000-55eb4d262000 r--p 00000000 fd:01 2838574                    /usr/bin/app", 0x55eb4d261000,
       0x55eb4d262000, 0, 2838574, true, false, "/usr/bin/app"},
      {"7f85b0646000-7f85b079b000 r-xp 00028000 08:01 1048642  /usr/lib/x86_64-linux-gnu/libc.so.6", 0x7f85b0646000,
       0x7f85b079b000, 0x28000, 1048642, true, true, "/usr/lib/x86_64-linux-gnu/libc.so.6"},
      // anonymous memory, special regions, paths with spaces and deleted files
      {"7f85b0a00000-7f85b0a21000 rw-p 00000000 00:00 0 ", 0x7f85b0a00000, 0x7f85b0a21000, 0, 0, true, false, ""},
      {"7ffec5c45000-7ffec5c66000 rw-p 00000000 00:00 0                          [stack]", 0x7ffec5c45000,
       0x7ffec5c66000, 0, 0, true, false, "[stack]"},
      {"7f0000000000-7f0000001000 ---p 00000000 00:00 0", 0x7f0000000000, 0x7f0000001000, 0, 0, false, false, ""},
      {"ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]", 0xffffffffff600000,
       0xffffffffff601000, 0, 0, false, true, "[vsyscall]"},
      {"00400000-00401000 r-xs 00000000 fd:01 12 /tmp/my dir/lib x.so (deleted)", 0x400000, 0x401000, 0, 12, true,
       true, "/tmp/my dir/lib x.so (deleted)"},
  };
  for (const auto& row : cases) {
    maps_entry entry;
    std::string line = row.line;
    ASSERT_TRUE(parse_maps_line(line.data(), line.size(), &entry)) << row.line;
    EXPECT_EQ(entry.start, row.start) << row.line;
    EXPECT_EQ(entry.end, row.end) << row.line;
    EXPECT_EQ(entry.offset, row.offset) << row.line;
    EXPECT_EQ(entry.inode, row.inode) << row.line;
    // readable and executable come from the first and third permission letters, so ---p gives
    // neither and --xp gives only executable.
    EXPECT_EQ(entry.readable, row.readable) << row.line;
    EXPECT_EQ(entry.executable, row.executable) << row.line;
    // The path is whatever follows the inode with leading spaces dropped, inner spaces and a
    // (deleted) suffix kept; a line that ends at the inode or in a single space gives an empty
    // path.
    EXPECT_EQ(std::string(entry.path, entry.path_length), row.path) << row.line;
  }
}

TEST(maps_reader, refuses_lines_of_another_form) {
  const char* const lines[] = {
      "",
      "garbage",
      "55eb4d261000 r--p 00000000 fd:01 2838574 /usr/bin/app",        // no end address
      "55eb4d261000-55eb4d262000 r--p",                              // cut short
      "55eb4d261000-55eb4d262000 r-p 00000000 fd:01 2838574 /bin/x",  // three permission letters
      "55eb4d261000-55eb4d262000 r--p 00000000 fd01 2838574 /bin/x",  // no device separator
      "55eb4d262000-55eb4d261000 r--p 00000000 fd:01 2838574 /bin/x", // end before start
  };
  for (const char* line : lines) {
    maps_entry entry;
    EXPECT_FALSE(parse_maps_line(line, std::string(line).size(), &entry)) << '"' << line << '"';
  }
}

TEST(maps_reader, reads_lines_across_its_chunks_and_cuts_overlong_ones) {
  test_support::temp_dir dir("varnex-maps");
  ASSERT_TRUE(dir.ok());
  std::string expected_long(8192, 'L');
  std::string many;
  // These lines make 8890 bytes (10×7 + 90×8 + 900×9), enough to carry lines across the reader's
  // chunks.
  for (int i = 0; i < 1000; ++i) many += "line " + std::to_string(i) + "\n";
  // the last line has no newline
  ASSERT_TRUE(dir.write_file("maps", many + expected_long + "TAIL\nshort\nlast"));

  maps_reader reader;
  ASSERT_TRUE(reader.open(dir.file("maps").c_str()));
  const char* line;
  std::size_t length;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(reader.next_line(&line, &length));
    ASSERT_EQ(std::string(line, length), "line " + std::to_string(i));
  }
  ASSERT_TRUE(reader.next_line(&line, &length));
  // The line is 8192 'L' then TAIL, 8196 characters; next_line gives only the first 8192 and drops
  // the rest, so TAIL never comes back as a line of its own.
  EXPECT_EQ(std::string(line, length), expected_long) << "cut to the line buffer";
  ASSERT_TRUE(reader.next_line(&line, &length));
  EXPECT_EQ(std::string(line, length), "short");
  ASSERT_TRUE(reader.next_line(&line, &length));
  // A last line without a newline is still returned, and after it next_line reports the end.
  EXPECT_EQ(std::string(line, length), "last");
  EXPECT_FALSE(reader.next_line(&line, &length));

  // Raw reading gives the file back byte for byte.
  ASSERT_TRUE(reader.open(dir.file("maps").c_str()));
  std::string raw;
  char chunk[1000];
  for (std::size_t got; (got = reader.read_raw(chunk, sizeof chunk)) > 0;) raw.append(chunk, got);
  EXPECT_EQ(raw, many + expected_long + "TAIL\nshort\nlast");

  // A failed open leaves nothing to read, so next_line fails as well.
  EXPECT_FALSE(reader.open(dir.file("missing").c_str()));
  EXPECT_FALSE(reader.next_line(&line, &length));
}

}  // namespace
