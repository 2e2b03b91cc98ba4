// Public: crash dumps. After install_crash_filter, a fatal signal (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) or an exception that reaches std::terminate writes a minidump named
// "<prefix>_YYYYMMDDhhmmss.dmp" (local time) in the working directory, prints that name on
// standard error, shows it through the crash message program when there is one and a
// display, and ends the process as the signal would (SIGABRT for std::terminate).
//
// The dump holds every thread of the process: a helper process, prepared at install and
// started by the crashed thread, holds the other threads still with ptrace and reads their
// registers and stacks; the crashed thread's registers are those of the fault, and it comes
// first, so a debugger opens the dump on it. When the helper cannot run, the crashed thread
// writes the dump itself, holding only its own thread.
#pragma once

#include <chrono>
#include <cstddef>

namespace platform {

// Room for the prefix, terminator included; a longer prefix is cut.
constexpr std::size_t k_crash_dump_prefix_capacity = 260;

// Installs the handlers for the whole process and gives the calling thread an alternate
// signal stack, so that its stack overflowing still leaves a dump. Call at start-up from
// the main thread, before other threads exist; calling it again only replaces the prefix
// and the handlers. Learns the local time zone's offsets for the next three years here
// (the handler cannot ask the C library). 0 on success, -1 when a handler or the
// alternate stack could not be set up (the handlers that could be are in place).
int install_crash_filter(const char* dump_file_prefix);

// The program that shows the crash message: after the dump is written, when DISPLAY (or
// WAYLAND_DISPLAY) is set, it is run as `program title dump_file_name` from a process other
// than the crashed one, with its standard streams on /dev/null; the crashed process does
// not wait for it to end. Null or "" for none (the default). 0 on success, -1 (and none)
// when a text is too long.
int set_crash_message_program(const char* program, const char* title);

// How long the helper may take to write the dump before the crashed thread gives it up and
// writes the dump alone: 30 s unless set. The client keeps it; tests whose helper never
// finishes shorten it. 0 on success, -1 (and unchanged) unless it is from 1 ms to an hour.
std::chrono::milliseconds crash_dump_helper_time_limit();
int set_crash_dump_helper_time_limit(std::chrono::milliseconds limit);

// Replaces the prefix of later dump names; null or "" leaves it empty ("_2023...dmp").
void set_crash_dump_prefix(const char* dump_file_prefix);

// Gives the calling thread its own alternate signal stack (threads do not inherit one), so
// a stack overflow on it is dumped too; released when the thread ends. Without it a crash
// on the thread is still dumped, only an overflow of its stack is not. 0 on success (also
// when the thread already had one), -1 when the memory could not be mapped.
int prepare_thread_for_crash_dump();

}  // namespace platform
