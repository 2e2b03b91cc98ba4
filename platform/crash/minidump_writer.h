// Internal to platform_crash: writes a minidump of a crashed process, from inside it or from
// the dump helper. Async-signal-safe, but not reentrant: its tables are static, so one
// thread writes at a time (the crash filter makes sure of it).
#pragma once

#include <sys/types.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

#include "platform/crash/system_description.h"

namespace platform {

struct crash_description {
  int signal_number = 0;          // becomes the exception code, as on Linux dumps
  int signal_code = 0;            // si_code, becomes the exception flags
  std::uint64_t fault_address = 0;
  std::int64_t time = 0;          // of the crash, seconds since the epoch: names the dump too
  pid_t process_id = 0;           // of the crashed process, whose memory is dumped
  std::uint32_t thread_id = 0;    // of the thread that crashed
  const ucontext_t* registers = nullptr;  // its registers at the crash
};

// The other threads of the crashed process, held still while the dump is written.
class thread_source {
 public:
  virtual std::size_t count() const = 0;
  virtual std::uint32_t thread_id(std::size_t index) const = 0;
  // The thread's registers, valid until the next call; null when they cannot be read
  // (the thread is then left out).
  virtual const ucontext_t* registers(std::size_t index) = 0;

 protected:
  ~thread_source() = default;
};

// Writes the dump into `fd` (a new, empty file): system info, the thread list (the crashed
// thread first, with its registers from the signal, then each of `other_threads`, which may
// be null), each with its stack, the modules, the exception record, misc info (the process
// id) and the text of the process's maps. True when every byte was written.
bool write_minidump(int fd, const crash_description& crash, thread_source* other_threads,
                    const system_description& system);

}  // namespace platform
