// The threads the framework starts have alternate signal stacks, so a stack overflow on
// any of them is dumped, with every other thread of the service.
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/minidump_view.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Turns off AddressSanitizer's handlers for these signals so that the crash filter the child
// installs receives them, and turns off leak detection in the child.
const char* const k_child_env =
    "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0";

// Counts threads whose backtrace contains the function anywhere, not only in the top frame.
std::size_t threads_running(const std::vector<test_support::lldb_thread>& threads, const std::string& function) {
  std::size_t count = 0;
  for (const test_support::lldb_thread& thread : threads)
    if (thread.backtrace.find(function) != std::string::npos) ++count;
  return count;
}

TEST(framework_crash, a_stack_overflow_on_a_framework_thread_is_dumped_with_every_thread) {
  struct overflow_case {
    const char* mode;
    const char* function;
    std::size_t io_threads_left;  // the others, found in their loops
    std::size_t workers_left;
  };
  const overflow_case cases[] = {
      {"io-thread", "overflow_on_io_thread", 7, 16},
      {"worker", "overflow_on_worker", 8, 15},
  };
  for (const overflow_case& c : cases) {
    SCOPED_TRACE(c.mode);
    test_support::temp_dir dir("varnex-crash");
    ASSERT_TRUE(dir.ok());
    test_support::command_options options;
    options.env = {k_child_env};
    options.timeout = 120s;
    test_support::command_result child = test_support::run_command({FRAMEWORK_CRASH_CHILD, c.mode, dir.path()}, options);
    ASSERT_FALSE(child.timed_out);
    // The child must die by SIGSEGV, reported as 128 plus the signal number, which is 139 on
    // Linux.
    EXPECT_EQ(child.exit_code, 128 + SIGSEGV) << child.err;
    ASSERT_FALSE(child.err.empty());
    // The first line of the child's stderr names the dump file, which lies in the directory the
    // child moved into.
    std::string name = child.err.substr(0, child.err.find('\n'));
    test_support::minidump_view dump(test_support::read_file(dir.file(name)));
    ASSERT_EQ(dump.bytes(0, 4), "MDMP") << "no dump: the thread had no alternate signal stack";
    // One main thread plus the 8 I/O threads and 16 workers the child starts, with the crashed
    // thread among them.
    EXPECT_EQ(dump.threads().size(), 1u + 8u + 16u);
    EXPECT_EQ(dump.errors(), "");

    // The dump has already been checked by this point; only the backtrace checks need lldb.
    if (!test_support::program_exists("lldb")) GTEST_SKIP() << "lldb is not installed";
    std::string output;
    std::vector<test_support::lldb_thread> threads = test_support::lldb_threads(FRAMEWORK_CRASH_CHILD, dir.file(name), &output);
    ASSERT_EQ(threads.size(), 1u + 8u + 16u) << output;
    // The crashed thread must come first and be the one lldb selects, and its top frame line must
    // name the overflow function followed by an opening parenthesis.
    EXPECT_TRUE(threads[0].selected);
    EXPECT_NE(threads[0].summary.find("stop reason = signal SIGSEGV"), std::string::npos) << threads[0].summary;
    EXPECT_NE(threads[0].backtrace.substr(0, threads[0].backtrace.find('\n')).find(std::string(c.function) + "("),
              std::string::npos)
        << threads[0].backtrace.substr(0, 2000);
    EXPECT_EQ(threads_running(threads, "wyxcppnet::wyxiocp::_run_thread"), c.io_threads_left) << output;
    EXPECT_EQ(threads_running(threads, "wyxcppnet::wyxmd::_worker_thread"), c.workers_left) << output;
  }
}

}  // namespace
