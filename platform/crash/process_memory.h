// Internal to platform_crash: the process being dumped, which is this process or, from the
// dump helper, the crashed one: its memory and the paths of its files under /proc.
// Async-signal-safe: memory is read with a system call that reports a bad address instead
// of faulting.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// Copies `size` bytes at `address` of process `pid` into `into`; false when any of them
// cannot be read (unmapped, unreadable, or the process is gone).
bool read_process_memory(pid_t pid, std::uintptr_t address, void* into, std::size_t size);

// "/proc/<pid>/<leaf>" into `out`, cut to its capacity.
constexpr std::size_t k_proc_path_capacity = 64;
void format_proc_path(char (&out)[k_proc_path_capacity], pid_t pid, const char* leaf);

}  // namespace platform
