// Internal to platform_crash: a thread's registers as the minidump's x86-64 CONTEXT record.
#pragma once

#include <sys/user.h>
#include <ucontext.h>

#include "platform/crash/minidump_format.h"

namespace platform {

#if !defined(__x86_64__)
#error "the crash dump writer knows the x86-64 register context only"
#endif

// Fills `out` (k_context_amd64_size bytes) from the registers of a signal's ucontext or of
// getcontext: control, integer, segment and floating-point registers. Async-signal-safe.
void fill_context_amd64(unsigned char* out, const ucontext_t& registers);

// The registers of a thread stopped by ptrace (PTRACE_GETREGS, PTRACE_GETFPREGS) in the
// form a signal's ucontext has them; out's floating-point state points to `fp_state`.
// Async-signal-safe.
void registers_from_ptrace(const user_regs_struct& general, const user_fpregs_struct& floating,
                           ucontext_t* out, _libc_fpstate* fp_state);

// The stack pointer and instruction pointer of the same registers.
std::uint64_t stack_pointer_of(const ucontext_t& registers);
std::uint64_t instruction_pointer_of(const ucontext_t& registers);

}  // namespace platform
