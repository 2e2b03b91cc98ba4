// Internal to platform_crash: the process that writes a crashed process's dump from outside
// it, where every thread can be held still and read (inside, only the crashed thread's own
// registers are known), and then shows the crash message. Its stack is set aside at
// install; the crash handler starts it, allows it to trace the process, and waits for it.
#pragma once

#include "platform/crash/minidump_writer.h"
#include "platform/crash/system_description.h"

namespace platform {

struct dump_request {
  int fd = -1;  // the new, empty dump file; -1 when it could not be created
  const crash_description* crash = nullptr;
  const system_description* system = nullptr;
  const char* dump_name = nullptr;  // the crash message
};

// Longest path of the message program, and title, terminators included.
constexpr std::size_t k_message_program_capacity = 4096;
constexpr std::size_t k_message_title_capacity = 512;

// Sets aside the helper's stack. Not async-signal-safe: at install. False when the memory
// could not be mapped (crashes are then dumped from inside, with their own thread only).
bool prepare_dump_helper();

// The program that shows the crash message, run as `program title dump_name` in a process
// of its own once the dump is written, when a display is there; null or "" for none. False
// (and none) when a text does not fit.
bool set_dump_message_program(const char* program, const char* title);

enum class dump_helper_result {
  done,         // the dump is written (or there was no file to write) and the message is on its way
  not_started,  // the helper could not run or did not finish in time: the caller writes the dump
};

// The helper's time limit (crash_dump_helper_time_limit, crash_filter.h). Async-signal-safe.
int dump_helper_time_limit_ms();
void set_dump_helper_time_limit_ms(int limit_ms);
// The longest run_dump_helper waits: the time limit, then the start of the message program.
int dump_helper_longest_wait_ms();

// From the crash handler: runs the helper and waits for it (bounded). The other threads are
// stopped while it writes and go on afterwards. Async-signal-safe; one call at a time.
dump_helper_result run_dump_helper(const dump_request& request);

}  // namespace platform
