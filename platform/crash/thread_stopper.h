// Internal to platform_crash: stops the threads of the crashed process with ptrace, so that
// the dump helper reads each one's registers and stack as they are, and lets them go again.
// Async-signal-safe: fixed tables and raw system calls. Runs in the dump helper, which the
// crashed process has allowed to trace it.
#pragma once

#include <sys/types.h>
#include <sys/user.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

#include "platform/crash/minidump_writer.h"

namespace platform {

class thread_stopper : public thread_source {
 public:
  // Threads beyond this many are left out of the dump.
  static constexpr std::size_t k_capacity = 4096;

  thread_stopper() = default;
  thread_stopper(const thread_stopper&) = delete;
  thread_stopper& operator=(const thread_stopper&) = delete;

  // Stops every thread of process `pid` but `skip` (the crashed one, which waits in its
  // handler). Threads started meanwhile are looked for until a look at the process's task
  // list finds no new one. A thread that cannot be stopped (gone, or traced by another) is
  // left out.
  void stop_all(pid_t pid, pid_t skip);
  // Lets every stopped thread go on, with any signal that arrived while it was stopped.
  void resume_all();

  std::size_t count() const override { return m_stopped_count; }
  std::uint32_t thread_id(std::size_t index) const override;
  const ucontext_t* registers(std::size_t index) override;

 private:
  struct stopped_thread {
    pid_t id;
    int pending_signal;
  };

  // One look at /proc/<pid>/task; answers how many threads it tried that it had not seen.
  std::size_t stop_new_threads(pid_t pid, pid_t skip);
  bool seen(pid_t id) const;
  void stop(pid_t id);

  stopped_thread m_stopped[k_capacity] = {};
  std::size_t m_stopped_count = 0;
  pid_t m_seen[k_capacity] = {};  // stopped or not, each is tried once
  std::size_t m_seen_count = 0;
  char m_entries[8192] = {};
  ucontext_t m_registers {};
  _libc_fpstate m_fp_state {};
};

}  // namespace platform
