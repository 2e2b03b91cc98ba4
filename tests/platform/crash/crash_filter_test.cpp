#include "platform/crash/crash_filter.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library_local_text.h"
#include "support/minidump_view.h"
#include "support/processes.h"
#include "support/run_command.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using test_support::minidump_view;

// The child runs without AddressSanitizer's own handlers for the signals under test, so
// the crash filter sees them (the child is built without the undefined-behaviour checks).
const char* const k_child_env =
    "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0";

const std::uint32_t k_linux_maps_stream = 0x47670009;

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

// The name of a dump of a crash at `seconds` since the epoch: its local time.
std::string name_at(std::int64_t seconds) {
  return library_local_text(seconds, "vvarnex.client_%Y%m%d%H%M%S.dmp");
}

// Whether `name` is a dump name of a local time within a day of now: the sanity check for
// a name without a dump file, whose exact second nothing else records.
bool names_a_time_near_now(const std::string& name) {
  const std::string prefix = "vvarnex.client_";
  if (name.size() != prefix.size() + 14 + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - 4, 4, ".dmp") != 0)
    return false;
  struct tm local {};
  if (strptime(name.c_str() + prefix.size(), "%Y%m%d%H%M%S", &local) == nullptr) return false;
  local.tm_isdst = -1;
  return std::llabs(static_cast<long long>(mktime(&local) - ::time(nullptr))) < 86400;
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

test_support::command_result run_child(const std::vector<std::string>& args, std::vector<std::string> env = {},
                                       std::chrono::seconds timeout = 60s) {
  test_support::command_options options;
  options.env = std::move(env);
  options.env.push_back(k_child_env);
  options.timeout = timeout;
  std::vector<std::string> argv = {CRASH_CHILD};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::run_command(argv, options);
}

std::string signal_name(int signal_number) {
  return signal_number == SIGSEGV  ? "SIGSEGV"
         : signal_number == SIGFPE ? "SIGFPE"
         : signal_number == SIGILL ? "SIGILL"
         : signal_number == SIGBUS ? "SIGBUS"
                                   : "SIGABRT";
}

// Threads of the dump and their frames in lldb: it opens the dump on the crashed thread,
// which shows the signal and the crashed function (on top, or under abort or terminate).
void check_lldb_opens_on_the_crash(const std::string& dump, std::size_t thread_count, int signal_number,
                                   const std::string& function, bool function_on_top) {
  if (!test_support::program_exists("lldb")) GTEST_SKIP() << "lldb is not installed";
  std::string output;
  std::vector<test_support::lldb_thread> threads = test_support::lldb_threads(CRASH_CHILD, dump, &output);
  ASSERT_EQ(threads.size(), thread_count) << output;
  const test_support::lldb_thread& crashed = threads[0];
  EXPECT_TRUE(crashed.selected) << output;
  EXPECT_NE(crashed.summary.find("stop reason = signal " + signal_name(signal_number)), std::string::npos) << output;
  std::size_t frame = crashed.backtrace.find(function + "(");
  ASSERT_NE(frame, std::string::npos) << output;
  if (function_on_top) {
    std::size_t line_start = crashed.backtrace.rfind('\n', frame);
    line_start = line_start == std::string::npos ? 0 : line_start;
    EXPECT_NE(crashed.backtrace.substr(line_start, frame - line_start).find("frame #0:"), std::string::npos) << output;
  }
  for (std::size_t i = 1; i < threads.size(); ++i)
    EXPECT_FALSE(threads[i].selected) << threads[i].summary;
}

// What every dump of a crash of the child holds, read back field by field.
struct expected_dump {
  int signal_number = SIGSEGV;
  bool other_thread = false;     // the crash is on a thread other than the main one
  std::size_t thread_count = 1;  // every thread of the child
  bool null_fault = false;       // the fault address is 0
  bool overflow = false;         // the crashed thread's stack pointer lies below its stack
  bool function_on_top = true;   // the crash is in the child's own code
};

void check_dump_contents(const std::string& name, const minidump_view& dump, const expected_dump& want) {
  ASSERT_GE(dump.size(), 32u);
  EXPECT_EQ(dump.bytes(0, 4), "MDMP");
  EXPECT_EQ(dump.u32(4) & 0xffff, 0xa793u);
  EXPECT_EQ(dump.u32(8), 7u) << "stream count";
  for (std::uint32_t i = 0; i < dump.u32(8); ++i) {
    std::uint64_t entry = dump.u32(12) + 12ull * i;
    EXPECT_LE(std::uint64_t{dump.u32(entry + 8)} + dump.u32(entry + 4), dump.size()) << "stream " << dump.u32(entry);
  }
  // The dump is named by the local time of the instant it records.
  EXPECT_EQ(name, name_at(dump.u32(20))) << "time stamp " << dump.u32(20);

  // The process id, from misc info.
  minidump_view::location misc = dump.stream(15);
  ASSERT_GE(misc.size, 24u);
  EXPECT_TRUE(dump.u32(misc.rva + 4) & 1);
  std::uint32_t pid = dump.u32(misc.rva + 8);

  // The exception names the signal, the crashed thread and its registers.
  minidump_view::location exception = dump.stream(6);
  ASSERT_EQ(exception.size, 168u);
  std::uint32_t thread_id = dump.u32(exception.rva);
  EXPECT_EQ(dump.u32(exception.rva + 8), static_cast<std::uint32_t>(want.signal_number));
  if (want.null_fault) {
    EXPECT_EQ(dump.u64(exception.rva + 24), 0u) << "the fault address";
  }
  if (want.other_thread) {
    EXPECT_NE(thread_id, pid);
  } else {
    EXPECT_EQ(thread_id, pid);
  }
  minidump_view::location context{dump.u32(exception.rva + 160), dump.u32(exception.rva + 164)};
  ASSERT_EQ(context.size, 1232u);

  // Every thread, the crashed one first with the exception's registers; each with its own
  // registers and the stack they point into.
  std::vector<minidump_view::thread> threads = dump.threads();
  ASSERT_EQ(threads.size(), want.thread_count);
  EXPECT_EQ(threads[0].id, thread_id);
  EXPECT_EQ(threads[0].context.size, context.size);
  EXPECT_EQ(threads[0].context.rva, context.rva);
  std::set<std::uint32_t> ids;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    const minidump_view::thread& thread = threads[i];
    EXPECT_TRUE(ids.insert(thread.id).second) << "thread " << thread.id << " listed twice";
    EXPECT_EQ(thread.context.size, 1232u);
    EXPECT_EQ(dump.u32(thread.context.rva + 48) & 0x00100003u, 0x00100003u) << "x86-64 control and integer registers";
    EXPECT_GT(thread.stack_size, 0u) << thread.id;
    EXPECT_LE(std::uint64_t{thread.stack_rva} + thread.stack_size, dump.size());
    if (i == 0 && want.overflow) {
      EXPECT_GE(thread.stack_start + 64 * 1024, thread.rsp) << "the stack's top part, just above the exhausted end";
    } else {
      EXPECT_LE(thread.stack_start, thread.rsp) << thread.id;
      EXPECT_LT(thread.rsp, thread.stack_start + thread.stack_size) << thread.id;
    }
  }

  // The memory list holds the same stacks.
  minidump_view::location memory = dump.stream(5);
  ASSERT_EQ(dump.u32(memory.rva), threads.size());
  for (std::size_t i = 0; i < threads.size(); ++i) {
    std::uint64_t range = memory.rva + 4 + 16ull * i;
    EXPECT_EQ(dump.u64(range), threads[i].stack_start);
    EXPECT_EQ(dump.u32(range + 8), threads[i].stack_size);
    EXPECT_EQ(dump.u32(range + 12), threads[i].stack_rva);
  }

  // The modules: the child itself with its build id, and the C library.
  minidump_view::location modules = dump.stream(4);
  std::uint32_t module_count = dump.u32(modules.rva);
  ASSERT_EQ(modules.size, 4u + 108u * module_count);
  bool found_child = false, found_libc = false;
  for (std::uint32_t i = 0; i < module_count; ++i) {
    std::uint64_t module = modules.rva + 4 + 108ull * i;
    std::string module_name = dump.text(dump.u32(module + 20));
    std::uint64_t base = dump.u64(module);
    std::uint32_t size = dump.u32(module + 8);
    if (module_name == CRASH_CHILD) {
      found_child = true;
      std::uint32_t cv_size = dump.u32(module + 76), cv_rva = dump.u32(module + 80);
      ASSERT_GT(cv_size, 4u);
      EXPECT_EQ(dump.u32(cv_rva), 0x4270454cu) << "ELF build-id record";
      EXPECT_EQ(hex(dump.bytes(cv_rva + 4, cv_size - 4)), build_id_of(CRASH_CHILD));
      if (want.function_on_top) {
        EXPECT_LE(base, threads[0].rip);
        EXPECT_LT(threads[0].rip, base + size) << "the crash is in the child's own code";
      }
    }
    if (module_name.find("/libc.so") != std::string::npos) found_libc = true;
  }
  EXPECT_TRUE(found_child);
  EXPECT_TRUE(found_libc);

  // System info: x86-64 Linux.
  minidump_view::location system = dump.stream(7);
  ASSERT_EQ(system.size, 56u);
  EXPECT_EQ(dump.u16(system.rva), 9u);
  EXPECT_EQ(dump.u32(system.rva + 20), 0x8201u);
  EXPECT_EQ(dump.text(dump.u32(system.rva + 24)).rfind("Linux ", 0), 0u);

  // The maps text as the kernel gave it, written last: nothing follows it in the file.
  minidump_view::location maps = dump.stream(k_linux_maps_stream);
  std::string maps_text = dump.bytes(maps.rva, maps.size);
  EXPECT_NE(maps_text.find(CRASH_CHILD), std::string::npos);
  EXPECT_EQ(maps_text.back(), '\n');
  EXPECT_EQ(std::uint64_t{maps.rva} + maps.size, dump.size()) << "bytes after the last stream";
  EXPECT_EQ(dump.errors(), "");
}

// The one dump a run of the child left in dir, checked, with its name on standard error.
std::string only_dump(const std::string& dir, const test_support::command_result& child) {
  std::vector<std::string> dumps = dumps_in(dir);
  EXPECT_EQ(dumps.size(), 1u) << child.err;
  if (dumps.size() != 1) return {};
  struct stat info {};
  EXPECT_EQ(::stat((dir + "/" + dumps[0]).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(child.err, dumps[0] + "\n") << "the name on standard error, once";
  return dumps[0];
}

struct crash_case {
  const char* mode;
  int signal_number;
  const char* function;  // the function that crashed, on the dumped stack
  bool function_on_top;  // it is the innermost frame (not under abort or std::terminate)
  bool other_thread;     // the crash is on a thread other than the main one
  std::size_t threads;   // the child's threads
};

const crash_case k_crash_cases[] = {
    {"null", SIGSEGV, "crash_by_null_write", true, false, 1},
    {"divide", SIGFPE, "crash_by_division", true, false, 1},
    {"illegal", SIGILL, "crash_by_illegal_instruction", true, false, 1},
    {"bus", SIGBUS, "crash_by_bus_error", true, false, 1},
    {"abort", SIGABRT, "crash_by_abort", false, false, 1},
    {"throw", SIGABRT, "crash_by_throw", false, false, 1},
    // handled on the alternate signal stack: the thread's own stack is exhausted
    {"overflow", SIGSEGV, "crash_by_stack_overflow", true, false, 1},
    // the main thread waits for it, and is dumped too
    {"thread", SIGSEGV, "crash_on_worker_thread", true, true, 2},
};

void PrintTo(const crash_case& row, std::ostream* out) { *out << row.mode; }

class crash_filter_test : public ::testing::TestWithParam<crash_case> {};

TEST_P(crash_filter_test, crash_writes_a_named_minidump_and_ends_by_the_signal) {
  const crash_case& row = GetParam();
  test_support::temp_dir dir("varnex-crash");
  ASSERT_TRUE(dir.ok());

  test_support::command_result child = run_child({row.mode, dir.path()});
  ASSERT_FALSE(child.timed_out);
  EXPECT_EQ(child.exit_code, 128 + row.signal_number) << child.err;
  std::string name = only_dump(dir.path(), child);
  ASSERT_FALSE(name.empty());

  expected_dump want;
  want.signal_number = row.signal_number;
  want.other_thread = row.other_thread;
  want.thread_count = row.threads;
  want.null_fault = std::strcmp(row.mode, "null") == 0;
  want.overflow = std::strcmp(row.mode, "overflow") == 0;
  want.function_on_top = row.function_on_top;
  check_dump_contents(name, minidump_view(test_support::read_file(dir.file(name))), want);

  // Debian's debugger must load it and find the crashed function on the crashed thread.
  check_lldb_opens_on_the_crash(dir.file(name), row.threads, row.signal_number, row.function, row.function_on_top);
}

INSTANTIATE_TEST_SUITE_P(kinds, crash_filter_test, ::testing::ValuesIn(k_crash_cases),
                         [](const ::testing::TestParamInfo<crash_case>& info) {
                           std::string name = info.param.mode;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// The child's threads as it tells them: "main", "spin", "block" and "crash" lines.
std::map<std::uint32_t, std::string> roles_of_threads(const std::string& out) {
  std::map<std::uint32_t, std::string> roles;
  std::istringstream lines(out);
  std::string role;
  std::uint32_t id;
  while (lines >> role >> id) roles[id] = role;
  return roles;
}

// Every thread is in the dump with its own registers and stack, and lldb reads each one
// back where it was: spinning in its loop, blocked in the kernel, waiting in main.
TEST(crash_filter_threads, every_thread_is_dumped_and_lldb_reads_each_back) {
  test_support::temp_dir dir("varnex-crash");
  ASSERT_TRUE(dir.ok());
  test_support::command_result child = run_child({"many-threads", dir.path()});
  ASSERT_FALSE(child.timed_out);
  EXPECT_EQ(child.exit_code, 128 + SIGSEGV) << child.err;
  std::map<std::uint32_t, std::string> roles = roles_of_threads(child.out);
  ASSERT_EQ(roles.size(), 1u + 8u + 16u + 1u) << child.out;
  std::uint32_t crashed = 0;
  for (const auto& [id, role] : roles)
    if (role == "crash") crashed = id;
  ASSERT_NE(crashed, 0u) << child.out;

  std::string name = only_dump(dir.path(), child);
  ASSERT_FALSE(name.empty());
  minidump_view dump(test_support::read_file(dir.file(name)));
  expected_dump want;
  want.other_thread = true;
  want.thread_count = roles.size();
  want.null_fault = true;
  check_dump_contents(name, dump, want);
  std::set<std::uint32_t> dumped, told;
  for (const minidump_view::thread& thread : dump.threads()) dumped.insert(thread.id);
  for (const auto& entry : roles) told.insert(entry.first);
  EXPECT_EQ(dumped, told);
  ASSERT_FALSE(dump.threads().empty());
  EXPECT_EQ(dump.threads()[0].id, crashed);

  check_lldb_opens_on_the_crash(dir.file(name), roles.size(), SIGSEGV, "crash_among_many_threads", true);
  std::string output;
  for (const test_support::lldb_thread& thread : test_support::lldb_threads(CRASH_CHILD, dir.file(name), &output)) {
    const std::string& role = roles[thread.id];
    std::string top = thread.backtrace.substr(0, thread.backtrace.find('\n'));
    if (role == "spin") {
      EXPECT_NE(top.find("spinning_thread("), std::string::npos) << thread.backtrace;
    } else if (role == "block") {
      EXPECT_NE(thread.backtrace.find("blocked_thread("), std::string::npos) << thread.backtrace;
    } else if (role == "main") {
      EXPECT_NE(thread.backtrace.find("crash_child`main "), std::string::npos) << thread.backtrace;
    } else if (role == "crash") {
      EXPECT_TRUE(thread.selected);
    } else {
      ADD_FAILURE() << "lldb shows a thread the child did not start: " << thread.summary;
    }
  }
}

// Without the helper the crashed thread writes the dump itself, as complete a dump of its
// own thread as ever: when the helper cannot start, dies, or never answers (given up after
// its time limit, which the child shortens).
TEST(crash_filter_threads, without_the_helper_the_crashed_thread_is_dumped_alone) {
  for (const char* mode : {"helper-refused", "helper-killed", "helper-hangs"}) {
    SCOPED_TRACE(mode);
    test_support::temp_dir dir("varnex-crash");
    ASSERT_TRUE(dir.ok());
    test_support::command_result child = run_child({mode, dir.path()});
    ASSERT_FALSE(child.timed_out);
    EXPECT_EQ(child.exit_code, 128 + SIGSEGV) << child.err;
    std::string name = only_dump(dir.path(), child);
    ASSERT_FALSE(name.empty());
    expected_dump want;
    want.null_fault = true;
    check_dump_contents(name, minidump_view(test_support::read_file(dir.file(name))), want);
  }
}

// A process that never sets the limit, as the client, gives a hanging helper 30 s.
TEST(crash_filter_threads, the_helper_has_thirty_seconds_unless_a_test_shortens_it) {
  EXPECT_EQ(platform::crash_dump_helper_time_limit(), 30s);
}

TEST(crash_filter_races, two_threads_crashing_together_leave_one_dump) {
  test_support::temp_dir dir("varnex-crash");
  ASSERT_TRUE(dir.ok());
  test_support::command_result child = run_child({"two-threads", dir.path()});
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
  test_support::command_result child = run_child({"removed-dir", dir.file("gone")});
  ASSERT_FALSE(child.timed_out);
  EXPECT_EQ(child.exit_code, 128 + SIGSEGV) << child.err;
  ASSERT_FALSE(child.err.empty());
  EXPECT_EQ(child.err.back(), '\n');
  EXPECT_TRUE(names_a_time_near_now(child.err.substr(0, child.err.size() - 1))) << child.err;
  EXPECT_TRUE(files_in(dir.path()).empty());
}

// Stands in for the message program: records how it was started, then runs until the test
// lets it end (bounded only against a test that never does), so the test sees it outlive
// the crashed process.
const char* const k_message_recorder = R"(#!/bin/sh
out="$RECORD_DIR"
s0=$(readlink /proc/$$/fd/0); s1=$(readlink /proc/$$/fd/1); s2=$(readlink /proc/$$/fd/2)
cp -- "$2" "$out/seen.dmp" 2>/dev/null
printf '%s\n%s\n' "$1" "$2" > "$out/args.part"
printf '%s\n%s\n%s\n' "$s0" "$s1" "$s2" > "$out/streams"
echo $$ > "$out/pid"
mv "$out/args.part" "$out/args"
i=0
while [ ! -e "$out/release" ] && [ $i -lt 6000 ]; do sleep 0.1; i=$((i+1)); done
touch "$out/ended"
)";

// The crash message: once the dump is complete, another process shows its name when there
// is a display; the crashed process ends at once, as without it.
TEST(crash_filter_message, the_dump_name_is_shown_by_another_process_when_a_display_is_there) {
  struct message_case {
    const char* what;
    const char* mode;
    bool display;
    bool shown;
  };
  const message_case cases[] = {
      {"shown once the dump is written", "null", true, true},
      {"a dump that could not be created is named all the same", "removed-dir", true, true},
      {"no display: standard error alone", "null", false, false},
      {"no helper: standard error alone", "helper-refused", true, false},
  };
  for (const message_case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::temp_dir dir("varnex-crash");
    ASSERT_TRUE(dir.ok() && dir.make_dir("dumps") && dir.make_dir("record"));
    ASSERT_TRUE(dir.write_file("bin/crash_message", k_message_recorder));
    ASSERT_EQ(::chmod(dir.file("bin/crash_message").c_str(), 0755), 0);
    const std::string record = dir.file("record");
    struct recorder_release {
      test_support::temp_dir& dir;
      void now() { dir.write_file("record/release", ""); }
      ~recorder_release() { now(); }
    } release{dir};

    test_support::scoped_env display("DISPLAY", c.display ? std::optional<std::string>(":4711") : std::nullopt);
    test_support::scoped_env wayland("WAYLAND_DISPLAY", std::nullopt);
    test_support::command_result child =
        run_child({c.mode, dir.file("dumps"), dir.file("bin/crash_message")}, {"RECORD_DIR=" + record});
    ASSERT_FALSE(child.timed_out);
    EXPECT_EQ(child.exit_code, 128 + SIGSEGV) << child.err;
    ASSERT_FALSE(child.err.empty());
    std::string name = child.err.substr(0, child.err.size() - 1);

    if (!c.shown) {
      // The helper has started the program, if at all, before the crashed process ended.
      EXPECT_TRUE(files_in(record).empty());
      EXPECT_TRUE(test_support::processes_naming(dir.file("bin/crash_message")).empty());
      continue;
    }
    ASSERT_TRUE(test_support::wait_until([&] { return !test_support::read_file(record + "/args").empty(); }, 60s));
    EXPECT_EQ(test_support::read_file(record + "/args"), "Quenlo客户端\n" + name + "\n");
    EXPECT_EQ(test_support::read_file(record + "/streams"), "/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_EQ(test_support::read_file(record + "/ended"), "") << "it still runs, the crashed process has ended";
    EXPECT_FALSE(test_support::read_file(record + "/pid").empty());
    if (std::strcmp(c.mode, "null") == 0) {
      std::string dump = test_support::read_file(dir.file("dumps/" + name));
      EXPECT_EQ(test_support::read_file(record + "/seen.dmp"), dump) << "the dump was complete when it started";
      minidump_view view(dump);
      std::uint32_t crashed_pid = view.u32(view.stream(15).rva + 8);
      EXPECT_NE(test_support::read_file(record + "/pid"), std::to_string(crashed_pid) + "\n");
    }
    release.now();
    EXPECT_TRUE(test_support::wait_until([&] { return ::access((record + "/ended").c_str(), F_OK) == 0; }, 60s));
  }
}

}  // namespace
