/*
 * Tests read_process_memory and format_proc_path. The first test maps two pages and makes the
 * second inaccessible, then checks that a read succeeds only when every requested byte is
 * readable. The second forks a child that changes its copy of a static buffer. It checks that
 * reading the child returns the child's bytes, and that the read fails once the child has died but
 * has not been reaped. The third checks how proc paths are built and how an overlong one is
 * truncated.
 */
#include "platform/crash/process_memory.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

using platform::read_process_memory;

TEST(process_memory, reading_reports_what_cannot_be_read) {
  long page = ::sysconf(_SC_PAGESIZE);
  void* pages = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  auto base = reinterpret_cast<std::uintptr_t>(pages);
  // Only the first page is filled. The second is made inaccessible next, so base + page is the
  // edge between readable and unreadable memory.
  std::memset(pages, 'a', static_cast<std::size_t>(page));
  ASSERT_EQ(::mprotect(static_cast<char*>(pages) + page, static_cast<std::size_t>(page), PROT_NONE), 0);

  char into[16] = {};
  // These are the last 8 readable bytes, which end exactly at the edge.
  EXPECT_TRUE(read_process_memory(::getpid(), base + page - 8, into, 8));
  EXPECT_EQ(std::string(into, 8), "aaaaaaaa");
  // 16 bytes from page - 8 span 8 readable and 8 inaccessible bytes, and the whole read counts as
  // failed.
  EXPECT_FALSE(read_process_memory(::getpid(), base + page - 8, into, 16)) << "reaches into the inaccessible page";
  EXPECT_FALSE(read_process_memory(::getpid(), base + page, into, 1));
  EXPECT_FALSE(read_process_memory(::getpid(), 0, into, 1));
  ::munmap(pages, 2 * page);
}

// The dump helper reads the crashed process, not its own copy of it: the same address in
// another process holds that process's bytes, and a process that is gone reads as nothing.
TEST(process_memory, reads_the_memory_of_another_process) {
  // The buffer is static, so it has the same address in the parent and in the forked child. The
  // child rewrites only its own copy.
  static char marker[16] = "parent's bytes.";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::memcpy(marker, "child's bytes!!", 16);
    ::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  char byte;
  // Blocks until the child has overwritten its copy, so the read below cannot see the bytes from
  // before the change.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  char into[16] = {};
  EXPECT_TRUE(read_process_memory(child, reinterpret_cast<std::uintptr_t>(marker), into, sizeof into));
  EXPECT_STREQ(into, "child's bytes!!");
  EXPECT_STREQ(marker, "parent's bytes.");

  // Ended but not yet reaped, so its id cannot name another process meanwhile.
  ::kill(child, SIGKILL);
  siginfo_t ended {};
  // WNOWAIT leaves the child as an unreaped zombie, which keeps its id reserved until the waitpid
  // below.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(read_process_memory(child, reinterpret_cast<std::uintptr_t>(marker), into, sizeof into));
  int status;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(process_memory, proc_paths_name_the_process) {
  char path[platform::k_proc_path_capacity];
  platform::format_proc_path(path, 4711, "maps");
  EXPECT_STREQ(path, "/proc/4711/maps");
  platform::format_proc_path(path, 1, "task");
  EXPECT_STREQ(path, "/proc/1/task");
  // 2147483647 is the largest 32-bit int and so gives the longest id text. The leaf overflows the
  // buffer, and the result is cut to capacity - 1 characters plus the terminator.
  platform::format_proc_path(path, 2147483647, "a-leaf-far-too-long-for-the-path-buffer-of-sixty-four-bytes");
  EXPECT_EQ(std::strlen(path), platform::k_proc_path_capacity - 1) << "cut to the buffer";
}

}  // namespace
