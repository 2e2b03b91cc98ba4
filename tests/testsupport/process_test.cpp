/*
 * Exercises the process and environment helpers the tests rely on. It covers run_command's
 * capture, input, environment, timeout and exec-failure handling, child_process start, stop and
 * exit reporting, temp_dir cleanup, patterned_bytes, the loopback port helpers and scoped_env.
 * Each test drives a real shell or socket and checks what the helper reports against what the
 * system shows.
 */
#include "support/run_command.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <vector>

#include "support/child_process.h"
#include "support/loopback_port.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace ts = test_support;

TEST(RunCommand, CapturesOutputErrorAndExitCode) {
  // The two streams and the exit code come back separately: "out", "err" and 3.
  auto r = ts::run_command({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST(RunCommand, FeedsInputAndAddsEnvironment) {
  ts::command_options opts;
  opts.input = std::string(200000, 'x');  // more than a pipe holds
  opts.env = {"VARNEX_SUPPORT_PROBE=42"};
  // wc -c prints the byte count first, so 200000 proves all input arrived; then the shell prints
  // the added variable.
  auto r = ts::run_command({"sh", "-c", "wc -c; echo $VARNEX_SUPPORT_PROBE"}, opts);
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_EQ(r.out, "200000\n42\n");
}

TEST(RunCommand, ProgramThatIgnoresItsInputDoesNotKillTheTest) {
  ts::command_options opts;
  opts.input = std::string(1 << 20, 'x');
  // true exits without reading 1 MiB of input. The expectation is reached only if writing to the
  // abandoned pipe does not end the test process.
  auto r = ts::run_command({"true"}, opts);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(RunCommand, TimeoutKillsTheWholeGroup) {
  ts::temp_dir dir;
  std::string pid_file = dir.file("grandchild.pid");
  // A run whose time ran out before sh had started its grandchild shows nothing: the time
  // doubles until one had, so a loaded machine only makes it take longer.
  pid_t grandchild = 0;
  // Timeouts run 100, 200, 400 ms and so on up to 12800 ms, at most eight tries. An empty or
  // missing pid file reads as 0, which keeps the loop going.
  for (auto timeout = std::chrono::milliseconds(100); grandchild <= 0 && timeout <= std::chrono::seconds(13);
       timeout *= 2) {
    ts::command_options opts;
    opts.timeout = timeout;
    auto r = ts::run_command({"sh", "-c", "sleep 30 & echo $! > " + pid_file + "; sleep 30"}, opts);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.ok());
    grandchild = std::atoi(ts::read_file(pid_file).c_str());
  }
  ASSERT_GT(grandchild, 0);
  // Gone, or a zombie waiting for a reaper that is not ours.
  auto gone = [&] {
    std::string stat = ts::read_file("/proc/" + std::to_string(grandchild) + "/stat");
    // The state letter follows the last ')' in /proc/<pid>/stat; rfind is used because the command
    // name in parentheses may itself hold ')'. An empty read means the process is gone.
    auto close_paren = stat.rfind(')');
    return stat.empty() || (close_paren != std::string::npos && stat.compare(close_paren, 3, ") Z") == 0);
  };
  EXPECT_TRUE(ts::wait_until(gone));
}

TEST(RunCommand, MissingProgramIsAnErrorNotACrash) {
  auto r = ts::run_command({"varnex-no-such-program"});
  // A program that cannot be executed yields exit code -1 and an error mentioning exec.
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_NE(r.err.find("exec"), std::string::npos);
  EXPECT_FALSE(ts::program_exists("varnex-no-such-program"));
  EXPECT_TRUE(ts::program_exists("sh"));
}

TEST(ChildProcess, StopEndsAProgramThatIgnoresSigterm) {
  ts::temp_dir dir;
  ts::child_process child;
  std::string error;
  ASSERT_TRUE(child.start({{"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"}, {}, dir.file("out"), {}},
                          &error))
      << error;
  // Only once the trap is set does SIGTERM go unanswered.
  ASSERT_TRUE(ts::wait_until([&] { return ts::read_file(dir.file("out")) == "ready\n"; }));
  EXPECT_TRUE(child.running());
  // SIGTERM is ignored, so stop() must fall back to SIGKILL after its 200 ms grace. exit_status
  // reports a signal as 128 plus its number.
  EXPECT_TRUE(child.stop(std::chrono::milliseconds(200)));
  EXPECT_FALSE(child.running());
  EXPECT_EQ(child.exit_status(), 128 + SIGKILL);
}

TEST(ChildProcess, ReportsExitAndExecFailure) {
  ts::temp_dir dir;
  ts::child_process child;
  std::string error;
  ASSERT_TRUE(child.start({{"sh", "-c", "echo hello; exit 7"}, {}, dir.file("out.log"), {}}, &error));
  ASSERT_TRUE(child.wait_exit(std::chrono::seconds(10)));
  EXPECT_EQ(child.exit_status(), 7);
  EXPECT_EQ(ts::read_file(dir.file("out.log")), "hello\n");

  ts::child_process missing;
  // start() itself fails and reports exec when the program does not exist.
  EXPECT_FALSE(missing.start({{"varnex-no-such-program"}, {}, "", {}}, &error));
  EXPECT_NE(error.find("exec"), std::string::npos);
}

TEST(TempDir, RemovedWithItsContent) {
  std::string path;
  {
    ts::temp_dir dir;
    ASSERT_TRUE(dir.ok());
    path = dir.path();
    ASSERT_TRUE(dir.write_file("a/b/c.txt", "text"));
    EXPECT_EQ(ts::read_file(dir.file("a/b/c.txt")), "text");
    // The moved-to object keeps the path. Once both go out of scope, the directory and its nested
    // files are gone.
    ts::temp_dir moved = std::move(dir);
    EXPECT_EQ(moved.path(), path);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PatternedBytes, EveryOffsetIsKnown) {
  std::string body = ts::patterned_bytes(100);
  ASSERT_EQ(body.size(), 100u);
  EXPECT_EQ(body.substr(0, 27), "abcdefghijklmnopqrstuvwxyz\n");
  // The pattern has period 27 (a to z, then a newline): offset 99 is 99 % 27 = 18, which is 's'.
  EXPECT_EQ(body[99], 'a' + 99 % 27);
}

TEST(LoopbackPort, FreePortIsFreeAndWaitIsBounded) {
  uint16_t port = ts::free_port();
  ASSERT_NE(port, 0);
  // Nothing listens on a free port, and waiting for it gives up after 50 ms.
  EXPECT_FALSE(ts::port_accepts(port));
  EXPECT_FALSE(ts::wait_for_port(port, std::chrono::milliseconds(50)));
}

// Enough at once that ports given back one by one would come out again: all different,
// and none of those the caller has taken.
TEST(LoopbackPort, FreePortsAreAllDifferentAndNoneIsTaken) {
  std::vector<uint16_t> taken = ts::free_ports(500);
  ASSERT_EQ(taken.size(), 500u);
  // The second batch is told to avoid the first, so all thousand ports must be distinct.
  std::vector<uint16_t> more = ts::free_ports(500, taken);
  ASSERT_EQ(more.size(), 500u);
  std::set<uint16_t> seen(taken.begin(), taken.end());
  EXPECT_EQ(seen.size(), taken.size());
  for (uint16_t port : more) EXPECT_TRUE(seen.insert(port).second) << port;
}

// Only the process that holds the listener listens, only while it does, and a socket
// merely bound to the port does not.
TEST(LoopbackPort, ListensOnNamesTheProcessHoldingTheListener) {
  // Bound to loopback port 0 and not yet listening; the kernel picks the port, read back through
  // getsockname.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  uint16_t port = ntohs(addr.sin_port);
  EXPECT_FALSE(ts::listens_on(::getpid(), port)) << "bound, not listening";
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_TRUE(ts::listens_on(::getpid(), port));
  // The parent process does not hold this listener, and the next port up is not this process's.
  EXPECT_FALSE(ts::listens_on(::getppid(), port)) << "another process";
  EXPECT_FALSE(ts::listens_on(::getpid(), static_cast<uint16_t>(port + 1)));
  ::close(fd);
  // After close, the process no longer listens.
  EXPECT_FALSE(ts::listens_on(::getpid(), port));
}

TEST(ScopedEnv, RestoresThePreviousValue) {
  ::setenv("VARNEX_SUPPORT_PROBE", "before", 1);
  {
    ts::scoped_env set("VARNEX_SUPPORT_PROBE", std::string("inside"));
    EXPECT_STREQ(std::getenv("VARNEX_SUPPORT_PROBE"), "inside");
    // Destructors run in reverse order: unset restores "inside", then set restores "before".
    ts::scoped_env unset("VARNEX_SUPPORT_PROBE", std::nullopt);
    EXPECT_EQ(std::getenv("VARNEX_SUPPORT_PROBE"), nullptr);
  }
  EXPECT_STREQ(std::getenv("VARNEX_SUPPORT_PROBE"), "before");
  ::unsetenv("VARNEX_SUPPORT_PROBE");
}
