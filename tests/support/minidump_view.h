// Public test support: reads back the minidumps the crash filter writes, field by field
// with every offset checked against the file, and lists what Debian's lldb makes of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

class minidump_view {
 public:
  explicit minidump_view(std::string bytes) : m_bytes(std::move(bytes)) {}

  std::size_t size() const { return m_bytes.size(); }
  std::uint16_t u16(std::uint64_t at) const { return static_cast<std::uint16_t>(read(at, 2)); }
  std::uint32_t u32(std::uint64_t at) const { return static_cast<std::uint32_t>(read(at, 4)); }
  std::uint64_t u64(std::uint64_t at) const { return read(at, 8); }
  std::string bytes(std::uint64_t at, std::uint64_t size) const;

  struct location {
    std::uint32_t size = 0;
    std::uint32_t rva = 0;
  };
  // The stream of that type; empty (and an error) when the dump has none.
  location stream(std::uint32_t type) const;
  // A string record, UTF-16LE; the paths here are ASCII.
  std::string text(std::uint32_t rva) const;

  struct thread {
    std::uint32_t id = 0;
    std::uint64_t stack_start = 0;
    std::uint32_t stack_size = 0;
    std::uint32_t stack_rva = 0;
    location context;
    std::uint64_t rsp = 0;  // from the context
    std::uint64_t rip = 0;
  };
  // The thread list, in its order.
  std::vector<thread> threads() const;

  // What was looked for beyond the file or not found, a line each; empty for a sound dump.
  const std::string& errors() const { return m_errors; }

 private:
  std::uint64_t read(std::uint64_t at, unsigned width) const;
  void error(const std::string& line) const { m_errors += line + "\n"; }

  std::string m_bytes;
  mutable std::string m_errors;
};

// One thread as lldb shows it: its line of "thread list" and its part of "bt all".
struct lldb_thread {
  int index = 0;
  std::uint32_t id = 0;
  bool selected = false;
  std::string summary;
  std::string backtrace;
};

// Opens the dump in lldb with the executable that crashed and lists its threads in lldb's
// order; empty when lldb does not run or shows no thread. `output` gets all lldb printed.
std::vector<lldb_thread> lldb_threads(const std::string& executable, const std::string& dump, std::string* output);

}  // namespace test_support
