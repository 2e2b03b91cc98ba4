// Internal to platform_crash: writes a minidump of this process after a crash.
// Async-signal-safe, but not reentrant: its tables are static, so one thread writes at a
// time (the crash filter makes sure of it).
#pragma once

#include <ucontext.h>

#include <cstdint>

#include "platform/crash/system_description.h"

namespace platform {

struct crash_description {
  int signal_number = 0;          // becomes the exception code, as on Linux dumps
  int signal_code = 0;            // si_code, becomes the exception flags
  std::uint64_t fault_address = 0;
  std::uint32_t thread_id = 0;    // of the thread that crashed
  const ucontext_t* registers = nullptr;  // its registers at the crash
};

// Writes the dump into `fd` (a new, empty file): system info, the crashed thread with its
// registers and stack, the modules, the exception record, misc info (the process id) and
// the text of /proc/self/maps. True when every byte was written.
bool write_minidump(int fd, const crash_description& crash, const system_description& system);

}  // namespace platform
