/*
 * Reads a minidump held in memory field by field, checking every offset against the buffer and
 * recording each out-of-range or missing item in the error text instead of stopping. stream()
 * walks the directory whose entry count and offset sit at bytes 8 and 12, and threads() uses it to
 * find stream type 3 and follow each entry's context. lldb_threads runs lldb on a dump and parses
 * its text output: "thread list" builds one record per thread, then "bt all" lines are attached to
 * those records by index.
 */
#include "support/minidump_view.h"

#include "support/run_command.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace test_support {

// On an out-of-range read the error is recorded and 0 returned, so callers carry on with zeros and
// check errors() afterwards. The width bytes land in the low end of a zeroed 64-bit value, which
// on a little-endian host gives the field itself: bytes 34 12 with width 2 read as 0x1234.
std::uint64_t minidump_view::read(std::uint64_t at, unsigned width) const {
  if (at + width > m_bytes.size()) {
    error("field at " + std::to_string(at) + " beyond the dump's " + std::to_string(m_bytes.size()) + " bytes");
    return 0;
  }
  std::uint64_t value = 0;
  std::memcpy(&value, m_bytes.data() + at, width);
  return value;
}

std::string minidump_view::bytes(std::uint64_t at, std::uint64_t size) const {
  if (at + size > m_bytes.size()) {
    error("bytes " + std::to_string(at) + "+" + std::to_string(size) + " beyond the dump's " +
          std::to_string(m_bytes.size()));
    return {};
  }
  return m_bytes.substr(at, size);
}

// Each directory entry is 12 bytes (type, size, rva), so entry i starts at directory + 12*i: with
// the directory at 32, entry 2 starts at 56, its size is at 60 and its rva at 64. The first entry
// of the type wins.
minidump_view::location minidump_view::stream(std::uint32_t type) const {
  std::uint32_t count = u32(8), directory = u32(12);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t entry = directory + 12ull * i;
    if (u32(entry) == type) return {u32(entry + 4), u32(entry + 8)};
  }
  error("no stream of type " + std::to_string(type));
  return {};
}

// A 32-bit byte length precedes the characters, and each 16-bit unit is cut to its low byte: a
// length of 6 reads three units at rva+4, rva+6 and rva+8.
std::string minidump_view::text(std::uint32_t rva) const {
  std::uint32_t length = u32(rva);
  std::string result;
  for (std::uint32_t i = 0; i < length; i += 2) result += static_cast<char>(u16(rva + 4 + i));
  return result;
}

std::vector<minidump_view::thread> minidump_view::threads() const {
  std::vector<thread> list;
  location where = stream(3);
  // A missing stream comes back as size 0, already logged by stream(), and gives an empty list.
  if (where.size < 4) return list;
  std::uint32_t count = u32(where.rva);
  // The size must be a 4-byte count plus 48 bytes per thread: two threads need exactly 100 bytes.
  if (where.size != 4 + 48ull * count) {
    error("thread list of " + std::to_string(where.size) + " bytes for " + std::to_string(count) + " threads");
    return list;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t at = where.rva + 4 + 48ull * i;
    thread t;
    // Within a 48-byte entry: id at 0, stack start at 24, stack size at 32, stack rva at 36,
    // context size at 40 and context rva at 44.
    t.id = u32(at);
    t.stack_start = u64(at + 24);
    t.stack_size = u32(at + 32);
    t.stack_rva = u32(at + 36);
    t.context = {u32(at + 40), u32(at + 44)};
    // rsp and rip are read at offsets 152 and 248 inside the context record the entry points to.
    t.rsp = u64(t.context.rva + 152);
    t.rip = u64(t.context.rva + 248);
    list.push_back(t);
  }
  return list;
}

// output receives stdout and stderr joined, even when nothing could be parsed. The result is empty
// unless both echoed command markers are present, with "bt all" after "thread list".
std::vector<lldb_thread> lldb_threads(const std::string& executable, const std::string& dump, std::string* output) {
  command_options options;
  options.timeout = std::chrono::seconds(180);
  command_result lldb = run_command({"lldb", "--batch", "-o", "target create " + executable + " --core " + dump, "-o",
                                     "thread list", "-o", "bt all"},
                                    options);
  if (output) *output = lldb.out + lldb.err;
  std::vector<lldb_thread> threads;
  std::size_t list_at = lldb.out.find("(lldb) thread list");
  std::size_t bt_at = lldb.out.find("(lldb) bt all");
  if (list_at == std::string::npos || bt_at == std::string::npos || bt_at < list_at) return threads;

  // "* thread #1: tid = 4711, 0x... crash_child`f() at f.cpp:1:2, stop reason = ..."
  std::istringstream list(lldb.out.substr(list_at, bt_at - list_at));
  for (std::string line; std::getline(list, line);) {
    std::size_t mark = line.find("thread #");
    std::size_t tid = line.find(": tid = ");
    // Only lines with "thread #" in their first five characters and a tid count. The index is read
    // after the 8 characters of "thread #", the id after the 8 of ": tid = ", and a '*' before the
    // mark selects the thread: "* thread #1: tid = 4711, ..." gives index 1, id 4711, selected.
    if (mark == std::string::npos || tid == std::string::npos || mark > 4) continue;
    lldb_thread thread;
    thread.selected = line.find('*') < mark;
    thread.index = std::atoi(line.c_str() + mark + 8);
    thread.id = static_cast<std::uint32_t>(std::strtoul(line.c_str() + tid + 8, nullptr, 10));
    thread.summary = line;
    threads.push_back(thread);
  }
  // "bt all": a header line "* thread #1, ..." or "  thread #2", then its frames.
  std::istringstream all(lldb.out.substr(bt_at));
  lldb_thread* current = nullptr;
  for (std::string line; std::getline(all, line);) {
    std::size_t mark = line.find("thread #");
    // A header resets current and points it at the record with the same index. Lines before the
    // first header, or under a header with no matching record, are dropped.
    if (mark != std::string::npos && mark <= 4 && line.find("frame #") == std::string::npos) {
      int index = std::atoi(line.c_str() + mark + 8);
      current = nullptr;
      for (lldb_thread& thread : threads)
        if (thread.index == index) current = &thread;
      continue;
    }
    // threads is not resized in this loop, so the pointer into it stays valid.
    if (current) current->backtrace += line + "\n";
  }
  return threads;
}

}  // namespace test_support
