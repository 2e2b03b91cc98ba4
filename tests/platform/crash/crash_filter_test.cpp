#include "platform/crash/crash_filter.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The child runs without AddressSanitizer's own handlers for the signals under test, so
// the crash filter sees them (the child is built without the undefined-behaviour checks).
const char* const k_child_env =
    "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0";

const std::uint32_t k_linux_maps_stream = 0x47670009;

// Reads the parts of a minidump the tests look at, checking every offset against the file.
class dump_view {
 public:
  explicit dump_view(std::string bytes) : m_bytes(std::move(bytes)) {}

  std::size_t size() const { return m_bytes.size(); }
  std::uint16_t u16(std::uint64_t at) const { return static_cast<std::uint16_t>(read(at, 2)); }
  std::uint32_t u32(std::uint64_t at) const { return static_cast<std::uint32_t>(read(at, 4)); }
  std::uint64_t u64(std::uint64_t at) const { return read(at, 8); }
  std::string bytes(std::uint64_t at, std::uint64_t size) const {
    if (at + size > m_bytes.size()) {
      ADD_FAILURE() << "bytes " << at << "+" << size << " beyond the dump's " << m_bytes.size();
      return {};
    }
    return m_bytes.substr(at, size);
  }

  struct location {
    std::uint32_t size = 0;
    std::uint32_t rva = 0;
  };
  location stream(std::uint32_t type) const {
    std::uint32_t count = u32(8), directory = u32(12);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint64_t entry = directory + 12ull * i;
      if (u32(entry) == type) return {u32(entry + 4), u32(entry + 8)};
    }
    ADD_FAILURE() << "no stream of type " << type;
    return {};
  }
  // A string record, UTF-16LE; the paths here are ASCII.
  std::string text(std::uint32_t rva) const {
    std::uint32_t length = u32(rva);
    std::string result;
    for (std::uint32_t i = 0; i < length; i += 2) result += static_cast<char>(u16(rva + 4 + i));
    return result;
  }

 private:
  std::uint64_t read(std::uint64_t at, unsigned width) const {
    if (at + width > m_bytes.size()) {
      ADD_FAILURE() << "field at " << at << " beyond the dump's " << m_bytes.size() << " bytes";
      return 0;
    }
    std::uint64_t value = 0;
    std::memcpy(&value, m_bytes.data() + at, width);
    return value;
  }
  std::string m_bytes;
};

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(dir.c_str())) {
    while (dirent* entry = ::readdir(listing)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
  }
  return names;
}

std::vector<std::string> dumps_in(const std::string& dir) {
  std::vector<std::string> dumps;
  for (const std::string& name : files_in(dir))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dmp") == 0) dumps.push_back(name);
  return dumps;
}

// The names a dump made between the two times may have.
std::set<std::string> names_between(time_t from, time_t to) {
  tzset();
  std::set<std::string> names;
  for (time_t t = from; t <= to; ++t) {
    struct tm local {};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "vvarnex.client_%Y%m%d%H%M%S.dmp", &local);
    names.insert(name);
  }
  return names;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// The build id readelf finds in the file, as hex.
std::string build_id_of(const std::string& file) {
  test_support::command_result notes = test_support::run_command({"readelf", "-n", file});
  std::size_t at = notes.out.find("Build ID: ");
  if (at == std::string::npos) return {};
  at += 10;
  return notes.out.substr(at, notes.out.find('\n', at) - at);
}

struct crash_case {
  const char* mode;
  int signal_number;
  const char* function;  // the function that crashed, on the dumped stack
  bool function_on_top;  // it is the innermost frame (not under abort or std::terminate)
  bool other_thread;     // the crash is on a thread other than the main one
};

const crash_case k_crash_cases[] = {
    {"null", SIGSEGV, "crash_by_null_write", true, false},
    {"divide", SIGFPE, "crash_by_division", true, false},
    {"illegal", SIGILL, "crash_by_illegal_instruction", true, false},
    {"bus", SIGBUS, "crash_by_bus_error", true, false},
    {"abort", SIGABRT, "crash_by_abort", false, false},
    {"throw", SIGABRT, "crash_by_throw", false, false},
    // handled on the alternate signal stack: the thread's own stack is exhausted
    {"overflow", SIGSEGV, "crash_by_stack_overflow", true, false},
    {"thread", SIGSEGV, "crash_on_worker_thread", true, true},
};

void PrintTo(const crash_case& row, std::ostream* out) { *out << row.mode; }

class crash_filter_test : public ::testing::TestWithParam<crash_case> {};

// What every dump of a crash of the child must hold, read back field by field.
void check_dump_contents(const dump_view& dump, const crash_case& row) {
  ASSERT_GE(dump.size(), 32u);
  EXPECT_EQ(dump.bytes(0, 4), "MDMP");
  EXPECT_EQ(dump.u32(4) & 0xffff, 0xa793u);
  EXPECT_EQ(dump.u32(8), 7u) << "stream count";
  for (std::uint32_t i = 0; i < dump.u32(8); ++i) {
    std::uint64_t entry = dump.u32(12) + 12ull * i;
    EXPECT_LE(std::uint64_t{dump.u32(entry + 8)} + dump.u32(entry + 4), dump.size()) << "stream " << dump.u32(entry);
  }

  // The process id, from misc info.
  dump_view::location misc = dump.stream(15);
  ASSERT_GE(misc.size, 24u);
  EXPECT_TRUE(dump.u32(misc.rva + 4) & 1);
  std::uint32_t pid = dump.u32(misc.rva + 8);

  // The exception names the signal, the crashed thread and its registers.
  dump_view::location exception = dump.stream(6);
  ASSERT_EQ(exception.size, 168u);
  std::uint32_t thread_id = dump.u32(exception.rva);
  EXPECT_EQ(dump.u32(exception.rva + 8), static_cast<std::uint32_t>(row.signal_number));
  if (std::strcmp(row.mode, "null") == 0) {
    EXPECT_EQ(dump.u64(exception.rva + 24), 0u) << "the fault address";
  }
  if (row.other_thread) {
    EXPECT_NE(thread_id, pid);
  } else {
    EXPECT_EQ(thread_id, pid);
  }
  std::uint32_t context_size = dump.u32(exception.rva + 160), context_rva = dump.u32(exception.rva + 164);
  ASSERT_EQ(context_size, 1232u);
  EXPECT_EQ(dump.u32(context_rva + 48) & 0x00100003u, 0x00100003u) << "x86-64 control and integer registers";
  std::uint64_t rsp = dump.u64(context_rva + 152), rip = dump.u64(context_rva + 248);

  // One thread, the crashed one, with the same registers and its stack.
  dump_view::location threads = dump.stream(3);
  ASSERT_EQ(threads.size, 4u + 48u);
  ASSERT_EQ(dump.u32(threads.rva), 1u);
  std::uint64_t thread = threads.rva + 4;
  EXPECT_EQ(dump.u32(thread), thread_id);
  EXPECT_EQ(dump.u32(thread + 40), context_size);
  EXPECT_EQ(dump.u32(thread + 44), context_rva);
  std::uint64_t stack_start = dump.u64(thread + 24);
  std::uint32_t stack_size = dump.u32(thread + 32), stack_rva = dump.u32(thread + 36);
  EXPECT_GT(stack_size, 0u);
  EXPECT_LE(std::uint64_t{stack_rva} + stack_size, dump.size());
  if (std::strcmp(row.mode, "overflow") == 0) {
    EXPECT_GE(stack_start + 64 * 1024, rsp) << "the stack's top part, just above the exhausted end";
  } else {
    EXPECT_LE(stack_start, rsp);
    EXPECT_LT(rsp, stack_start + stack_size);
    // The word at the stack pointer is the live memory of that address.
    EXPECT_NO_FATAL_FAILURE(dump.u64(stack_rva + (rsp - stack_start)));
  }

  // The memory list holds the same stack.
  dump_view::location memory = dump.stream(5);
  ASSERT_EQ(dump.u32(memory.rva), 1u);
  EXPECT_EQ(dump.u64(memory.rva + 4), stack_start);
  EXPECT_EQ(dump.u32(memory.rva + 12), stack_size);
  EXPECT_EQ(dump.u32(memory.rva + 16), stack_rva);

  // The modules: the child itself with its build id, and the C library.
  dump_view::location modules = dump.stream(4);
  std::uint32_t module_count = dump.u32(modules.rva);
  ASSERT_EQ(modules.size, 4u + 108u * module_count);
  bool found_child = false, found_libc = false;
  for (std::uint32_t i = 0; i < module_count; ++i) {
    std::uint64_t module = modules.rva + 4 + 108ull * i;
    std::string name = dump.text(dump.u32(module + 20));
    std::uint64_t base = dump.u64(module);
    std::uint32_t size = dump.u32(module + 8);
    if (name == CRASH_CHILD) {
      found_child = true;
      std::uint32_t cv_size = dump.u32(module + 76), cv_rva = dump.u32(module + 80);
      ASSERT_GT(cv_size, 4u);
      EXPECT_EQ(dump.u32(cv_rva), 0x4270454cu) << "ELF build-id record";
      EXPECT_EQ(hex(dump.bytes(cv_rva + 4, cv_size - 4)), build_id_of(CRASH_CHILD));
      if (row.function_on_top) {
        EXPECT_LE(base, rip);
        EXPECT_LT(rip, base + size) << "the crash is in the child's own code";
      }
    }
    if (name.find("/libc.so") != std::string::npos) found_libc = true;
  }
  EXPECT_TRUE(found_child);
  EXPECT_TRUE(found_libc);

  // System info: x86-64 Linux.
  dump_view::location system = dump.stream(7);
  ASSERT_EQ(system.size, 56u);
  EXPECT_EQ(dump.u16(system.rva), 9u);
  EXPECT_EQ(dump.u32(system.rva + 20), 0x8201u);
  EXPECT_EQ(dump.text(dump.u32(system.rva + 24)).rfind("Linux ", 0), 0u);

  // The maps text as the kernel gave it.
  dump_view::location maps = dump.stream(k_linux_maps_stream);
  std::string maps_text = dump.bytes(maps.rva, maps.size);
  EXPECT_NE(maps_text.find(CRASH_CHILD), std::string::npos);
  EXPECT_EQ(maps_text.back(), '\n');
}

TEST_P(crash_filter_test, crash_writes_a_named_minidump_and_ends_by_the_signal) {
  const crash_case& row = GetParam();
  test_support::temp_dir dir("varnex-crash");
  ASSERT_TRUE(dir.ok());

  time_t before = ::time(nullptr);
  test_support::command_options options;
  options.env = {k_child_env};
  options.timeout = 60s;
  test_support::command_result child = test_support::run_command({CRASH_CHILD, row.mode, dir.path()}, options);
  time_t after = ::time(nullptr);

  ASSERT_FALSE(child.timed_out);
  EXPECT_EQ(child.exit_code, 128 + row.signal_number) << child.err;
  std::vector<std::string> dumps = dumps_in(dir.path());
  ASSERT_EQ(dumps.size(), 1u) << child.err;
  const std::string& name = dumps[0];
  EXPECT_EQ(names_between(before, after).count(name), 1u) << name << " is not named by the local time of the crash";
  EXPECT_NE(child.err.find(name + "\n"), std::string::npos) << child.err;

  struct stat info {};
  ASSERT_EQ(::stat(dir.file(name).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  check_dump_contents(dump_view(test_support::read_file(dir.file(name))), row);

  // Debian's debugger must load it and find the crashed function on the crashed thread.
  if (!test_support::program_exists("lldb")) GTEST_SKIP() << "lldb is not installed";
  test_support::command_options lldb_options;
  lldb_options.timeout = 120s;
  test_support::command_result lldb = test_support::run_command(
      {"lldb", "--batch", "-o", std::string("target create ") + CRASH_CHILD + " --core " + dir.file(name), "-o",
       "thread list", "-o", "bt"},
      lldb_options);
  ASSERT_FALSE(lldb.timed_out);
  const std::string signal_name = row.signal_number == SIGSEGV ? "SIGSEGV"
                                  : row.signal_number == SIGFPE ? "SIGFPE"
                                  : row.signal_number == SIGILL ? "SIGILL"
                                  : row.signal_number == SIGBUS ? "SIGBUS"
                                                                : "SIGABRT";
  EXPECT_NE(lldb.out.find("stop reason = signal " + signal_name), std::string::npos) << lldb.out << lldb.err;
  std::size_t backtrace = lldb.out.find("(lldb) bt");
  ASSERT_NE(backtrace, std::string::npos) << lldb.out << lldb.err;
  std::size_t frame = lldb.out.find(std::string("`::") + row.function + "(", backtrace);
  ASSERT_NE(frame, std::string::npos) << lldb.out << lldb.err;
  if (row.function_on_top) {
    std::size_t line_start = lldb.out.rfind('\n', frame);
    EXPECT_NE(lldb.out.substr(line_start, frame - line_start).find("frame #0:"), std::string::npos) << lldb.out;
  }
}

INSTANTIATE_TEST_SUITE_P(kinds, crash_filter_test, ::testing::ValuesIn(k_crash_cases),
                         [](const ::testing::TestParamInfo<crash_case>& info) {
                           std::string name = info.param.mode;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

TEST(crash_filter_races, two_threads_crashing_together_leave_one_dump) {
  test_support::temp_dir dir("varnex-crash");
  ASSERT_TRUE(dir.ok());
  test_support::command_options options;
  options.env = {k_child_env};
  options.timeout = 60s;
  test_support::command_result child = test_support::run_command({CRASH_CHILD, "two-threads", dir.path()}, options);
  ASSERT_FALSE(child.timed_out);
  EXPECT_EQ(child.exit_code, 128 + SIGSEGV) << child.err;
  std::vector<std::string> dumps = dumps_in(dir.path());
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(test_support::read_file(dir.file(dumps[0])).substr(0, 4), "MDMP");
  EXPECT_EQ(child.err, dumps[0] + "\n") << "one report, from the thread that wrote the dump";
}

TEST(crash_filter_failures, dump_that_cannot_be_created_still_names_it_and_ends) {
  test_support::temp_dir dir("varnex-crash");
  ASSERT_TRUE(dir.ok() && dir.make_dir("gone"));
  test_support::command_options options;
  options.env = {k_child_env};
  options.timeout = 60s;
  time_t before = ::time(nullptr);
  test_support::command_result child =
      test_support::run_command({CRASH_CHILD, "removed-dir", dir.file("gone")}, options);
  time_t after = ::time(nullptr);
  ASSERT_FALSE(child.timed_out);
  EXPECT_EQ(child.exit_code, 128 + SIGSEGV) << child.err;
  ASSERT_FALSE(child.err.empty());
  EXPECT_EQ(names_between(before, after).count(child.err.substr(0, child.err.size() - 1)), 1u) << child.err;
  EXPECT_TRUE(files_in(dir.path()).empty());
}

}  // namespace
