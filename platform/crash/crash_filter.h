// Public: crash dumps. After install_crash_filter, a fatal signal (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) or an exception that reaches std::terminate writes a minidump named
// "<prefix>_YYYYMMDDhhmmss.dmp" (local time) in the working directory, prints that name on
// standard error and ends the process as the signal would (SIGABRT for std::terminate).
#pragma once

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

// Replaces the prefix of later dump names; null or "" leaves it empty ("_2023...dmp").
void set_crash_dump_prefix(const char* dump_file_prefix);

// Gives the calling thread its own alternate signal stack (threads do not inherit one), so
// a stack overflow on it is dumped too; released when the thread ends. Without it a crash
// on the thread is still dumped, only an overflow of its stack is not. 0 on success (also
// when the thread already had one), -1 when the memory could not be mapped.
int prepare_thread_for_crash_dump();

}  // namespace platform
