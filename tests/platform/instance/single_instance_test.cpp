/*
 * Tests single_instance, which takes a lock on a file named after the instance name in the
 * directory given by XDG_RUNTIME_DIR. The holder program SINGLE_INSTANCE_HOLDER runs as a child
 * with the fixture's temporary directory as its runtime directory. It either keeps the lock or
 * exits at once, and reports the outcome through its output and exit code (0 acquired, 3
 * already_running, 4 failed). In-process tests point the variable at the same directory with
 * scoped_env, so both sides name one file. Further tests cover release, file mode, path
 * derivation, the refusal of planted files and the rejection of names that are not plain file
 * names.
 */
#include "platform/instance/single_instance.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/run_command.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using platform::single_instance;
using namespace std::chrono_literals;

const char* const k_lock_name = "varnex.client.instance";

class single_instance_test : public ::testing::Test {
 protected:
  // Every test builds its paths inside this directory, so none can run if it was not created.
  void SetUp() override { ASSERT_TRUE(m_runtime.ok()); }

  std::string lock_path() const { return m_runtime.file(k_lock_name); }
  // This becomes the child's environment, so the holder locks the same file that the fixture's
  // paths name.
  std::string runtime_env() const { return "XDG_RUNTIME_DIR=" + m_runtime.path(); }

  // Starts a holder that keeps the lock and waits until it says it has it.
  void start_holder(test_support::child_process& holder, const std::string& output) {
    std::string error;
    ASSERT_TRUE(holder.start({{SINGLE_INSTANCE_HOLDER, k_lock_name, "hold"}, {runtime_env()}, output, {}}, &error))
        << error;
    // The holder prints "acquired" only once it holds the lock, and flushes at once. Any other
    // text, such as "already_running", keeps the wait going until the 60 s limit fails the test.
    ASSERT_TRUE(test_support::wait_until([&] { return test_support::read_file(output) == "acquired\n"; }, 60s))
        << "holder printed: " << test_support::read_file(output);
  }

  test_support::command_result probe() const {
    test_support::command_options options;
    options.env = {runtime_env()};
    options.timeout = 60s;
    // The probe exits at once, and its exit code tells the outcome: 3 means the lock is taken, 0
    // means it was free.
    return test_support::run_command({SINGLE_INSTANCE_HOLDER, k_lock_name, "probe"}, options);
  }

  // Owned by the fixture, this is the runtime directory of each test. file(name) gives a path
  // inside it.
  test_support::temp_dir m_runtime{"varnex-instance"};
};

TEST_F(single_instance_test, second_process_finds_the_lock_held_and_a_killed_holder_never_blocks) {
  test_support::child_process holder;
  start_holder(holder, m_runtime.file("holder.out"));

  test_support::command_result second = probe();
  EXPECT_EQ(second.exit_code, 3) << second.out << second.err;
  EXPECT_EQ(second.out, "already_running\n");
  // The probe must leave the holder alive.
  EXPECT_TRUE(holder.running()) << "the running instance must be unaffected";

  // The kernel drops a flock when its holder dies, however it dies.
  ASSERT_EQ(::kill(holder.pid(), SIGKILL), 0);
  ASSERT_TRUE(holder.wait_exit(60s));
  // exit_status reports death by a signal as 128 plus the signal number.
  EXPECT_EQ(holder.exit_status(), 128 + SIGKILL);

  test_support::command_result next = probe();
  EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
  EXPECT_EQ(next.out, "acquired\n");
}

TEST_F(single_instance_test, holder_in_another_process_blocks_this_one_until_it_ends) {
  test_support::child_process holder;
  start_holder(holder, m_runtime.file("holder.out"));

  // acquire reads this process's XDG_RUNTIME_DIR, so the variable is set for the rest of the test.
  test_support::scoped_env env("XDG_RUNTIME_DIR", m_runtime.path());
  single_instance instance;
  EXPECT_EQ(instance.acquire(k_lock_name), single_instance::result::already_running);
  // A refused acquire leaves the object without a lock, so the same object can try again below.
  EXPECT_FALSE(instance.held());

  // Stopping the holder frees its lock, which lets this object's second acquire succeed.
  ASSERT_TRUE(holder.stop(5s));
  EXPECT_EQ(instance.acquire(k_lock_name), single_instance::result::acquired) << instance.error();
  EXPECT_TRUE(instance.held());
}

TEST_F(single_instance_test, release_lets_the_next_instance_in) {
  test_support::scoped_env env("XDG_RUNTIME_DIR", m_runtime.path());
  single_instance first;
  ASSERT_EQ(first.acquire(k_lock_name), single_instance::result::acquired) << first.error();
  // path() gives the locked file, which is the lock name under the runtime directory.
  EXPECT_EQ(first.path(), lock_path());

  // A second open of the file is a second lock owner, even within one process.
  single_instance second;
  EXPECT_EQ(second.acquire(k_lock_name), single_instance::result::already_running);

  first.release();
  EXPECT_FALSE(first.held());
  EXPECT_EQ(second.acquire(k_lock_name), single_instance::result::acquired) << second.error();

  // The file stays behind and a later instance simply locks it again.
  second.release();
  // After both releases the file still exists, and the next acquire reuses it.
  struct stat info {};
  EXPECT_EQ(::stat(lock_path().c_str(), &info), 0);
  EXPECT_EQ(first.acquire(k_lock_name), single_instance::result::acquired) << first.error();
}

TEST_F(single_instance_test, lock_file_is_private_to_the_user) {
  test_support::scoped_env env("XDG_RUNTIME_DIR", m_runtime.path());
  ::mode_t old_mask = ::umask(0);
  single_instance instance;
  // Under umask 0 the mask narrows nothing, so the 0600 checked below must come from the mode that
  // acquire itself asks for.
  single_instance::result result = instance.acquire(k_lock_name);
  ::umask(old_mask);
  ASSERT_EQ(result, single_instance::result::acquired) << instance.error();

  struct stat info {};
  ASSERT_EQ(::stat(lock_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // 07777 keeps the special and permission bits, so any bit beyond owner read/write fails the
  // check.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST_F(single_instance_test, runtime_directory_and_its_fallback) {
  const std::string uid = std::to_string(::geteuid());
  struct case_row {
    std::optional<std::string> runtime_dir;
    std::string expected;
  } cases[] = {
      {std::string("/run/user/1000"), "/run/user/1000/" + std::string(k_lock_name)},
      {std::string("/run/user/1000/"), "/run/user/1000/" + std::string(k_lock_name)},
      // unset, empty or relative: the shared /tmp, kept apart per user
      {std::nullopt, "/tmp/" + std::string(k_lock_name) + "-" + uid},
      {std::string(""), "/tmp/" + std::string(k_lock_name) + "-" + uid},
      {std::string("run/user"), "/tmp/" + std::string(k_lock_name) + "-" + uid},
  };
  // Each row sets the variable, or unsets it for nullopt, then compares the derived path. A
  // trailing slash gives no doubled separator, and the /tmp fallback ends in -<uid>.
  for (const case_row& row : cases) {
    test_support::scoped_env env("XDG_RUNTIME_DIR", row.runtime_dir);
    // value_or names the row in a failure message, with "(unset)" for nullopt.
    EXPECT_EQ(single_instance::lock_file_path(k_lock_name), row.expected) << row.runtime_dir.value_or("(unset)");
  }
}

TEST_F(single_instance_test, planted_files_are_refused) {
  test_support::scoped_env env("XDG_RUNTIME_DIR", m_runtime.path());

  // A symlink under the lock's name must not redirect the open to its target.
  ASSERT_TRUE(m_runtime.write_file("target", "keep me"));
  ASSERT_EQ(::symlink(m_runtime.file("target").c_str(), lock_path().c_str()), 0);
  single_instance instance;
  EXPECT_EQ(instance.acquire(k_lock_name), single_instance::result::failed);
  // The error names the path and the failed open, so the refusal happens when the file is opened.
  EXPECT_NE(instance.error().find("open '" + lock_path() + "' failed <"), std::string::npos) << instance.error();
  // The target's contents are checked to be unchanged.
  EXPECT_EQ(test_support::read_file(m_runtime.file("target")), "keep me");
  ASSERT_EQ(::unlink(lock_path().c_str()), 0);

  // A dangling symlink must not create the file it points to either.
  ASSERT_EQ(::symlink(m_runtime.file("made-by-us").c_str(), lock_path().c_str()), 0);
  EXPECT_EQ(instance.acquire(k_lock_name), single_instance::result::failed);
  struct stat info {};
  // lstat fails when nothing was created at the link's target.
  EXPECT_NE(::lstat(m_runtime.file("made-by-us").c_str(), &info), 0);
  ASSERT_EQ(::unlink(lock_path().c_str()), 0);

  // A directory, or a named pipe that would block or mislead the open.
  ASSERT_TRUE(m_runtime.make_dir(k_lock_name));
  EXPECT_EQ(instance.acquire(k_lock_name), single_instance::result::failed);
  ASSERT_EQ(::rmdir(lock_path().c_str()), 0);
  ASSERT_EQ(::mkfifo(lock_path().c_str(), 0600), 0);
  EXPECT_EQ(instance.acquire(k_lock_name), single_instance::result::failed);
  ASSERT_EQ(::unlink(lock_path().c_str()), 0);

  // A file of another user (only root can make one here).
  if (::geteuid() == 0) {
    // chown to another owner needs root, hence the euid check around this block.
    ASSERT_TRUE(m_runtime.write_file(k_lock_name, ""));
    ASSERT_EQ(::chown(lock_path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(instance.acquire(k_lock_name), single_instance::result::failed);
    // This is the system's text for EPERM.
    EXPECT_NE(instance.error().find("Operation not permitted"), std::string::npos) << instance.error();
  }
  // After every refused attempt the object still holds no lock.
  EXPECT_FALSE(instance.held());
}

TEST_F(single_instance_test, names_that_are_not_plain_file_names_fail) {
  test_support::scoped_env env("XDG_RUNTIME_DIR", m_runtime.path());
  // Null, empty, dot names and names containing a slash are all rejected.
  const char* const names[] = {nullptr, "", ".", "..", "a/b", "../escape", "/abs"};
  for (const char* name : names) {
    single_instance instance;
    EXPECT_EQ(instance.acquire(name), single_instance::result::failed) << (name ? name : "(null)");
    // The error text is the same for every invalid name.
    EXPECT_EQ(instance.error(), "invalid parameter[name is not a plain file name]");
    EXPECT_FALSE(instance.held());
  }
}

}  // namespace
