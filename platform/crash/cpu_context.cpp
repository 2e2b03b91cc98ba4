/*
 * Converts x86-64 Linux register state into a minidump AMD64 context record. registers_from_ptrace
 * rebuilds a ucontext_t from the general and floating-point register sets that ptrace reads, so a
 * thread read that way reaches fill_context_amd64 in the same form as a signal handler's own
 * ucontext_t. fill_context_amd64 then writes that ucontext_t into the record. The two small
 * readers give the stack and instruction pointers without indexing gregs directly.
 */
#include "platform/crash/cpu_context.h"

#include <cstring>

namespace platform {

namespace {

// greg_t is signed, so the cast keeps the bit pattern: a slot holding -1 reads as
// 0xffffffffffffffff.
std::uint64_t reg(const ucontext_t& registers, int index) {
  return static_cast<std::uint64_t>(registers.uc_mcontext.gregs[index]);
}

}  // namespace

std::uint64_t stack_pointer_of(const ucontext_t& registers) { return reg(registers, REG_RSP); }
std::uint64_t instruction_pointer_of(const ucontext_t& registers) { return reg(registers, REG_RIP); }

void registers_from_ptrace(const user_regs_struct& general, const user_fpregs_struct& floating,
                           ucontext_t* out, _libc_fpstate* fp_state) {
  // Zeroing first leaves every gregs slot not set below, and the signal mask, at 0.
  std::memset(out, 0, sizeof *out);
  greg_t* gregs = out->uc_mcontext.gregs;
  auto put = [gregs](int index, unsigned long long value) { gregs[index] = static_cast<greg_t>(value); };
  put(REG_R8, general.r8);
  put(REG_R9, general.r9);
  put(REG_R10, general.r10);
  put(REG_R11, general.r11);
  put(REG_R12, general.r12);
  put(REG_R13, general.r13);
  put(REG_R14, general.r14);
  put(REG_R15, general.r15);
  put(REG_RDI, general.rdi);
  put(REG_RSI, general.rsi);
  put(REG_RBP, general.rbp);
  put(REG_RBX, general.rbx);
  put(REG_RDX, general.rdx);
  put(REG_RAX, general.rax);
  put(REG_RCX, general.rcx);
  put(REG_RSP, general.rsp);
  put(REG_RIP, general.rip);
  put(REG_EFL, general.eflags);
  // The slot a signal frame packs cs, gs, fs and ss into, 16 bits each.
  put(REG_CSGSFS, (general.cs & 0xffff) | (general.gs & 0xffff) << 16 | (general.fs & 0xffff) << 32 |
                      (general.ss & 0xffff) << 48);
  // Both are the 512-byte FXSAVE area.
  static_assert(sizeof *fp_state == sizeof floating, "FXSAVE layouts");
  std::memcpy(fp_state, &floating, sizeof floating);
  // out only points at fp_state, so the caller's fp_state must stay alive for as long as out is
  // read.
  out->uc_mcontext.fpregs = fp_state;
}

void fill_context_amd64(unsigned char* out, const ucontext_t& registers) {
  namespace at = minidump::context_offset;
  using minidump::put_u16;
  using minidump::put_u32;
  using minidump::put_u64;
  // Every field of the record not written below reads as 0.
  std::memset(out, 0, minidump::k_context_amd64_size);

  // Floating point joins these flags only when fpregs is present, so a reader can tell whether the
  // float area holds data.
  std::uint32_t flags = minidump::k_context_control | minidump::k_context_integer | minidump::k_context_segments;

  // cs, gs and fs share one register slot, 16 bits each; the kernel puts ss in the top 16.
  std::uint64_t segments = reg(registers, REG_CSGSFS);
  // Example: a slot of 0x002b000000000033 gives cs 0x33, gs 0, fs 0 and ss 0x2b; an ss of 0 falls
  // back to 0x2b.
  std::uint16_t ss = static_cast<std::uint16_t>(segments >> 48);
  put_u16(out + at::seg_cs, static_cast<std::uint16_t>(segments));
  put_u16(out + at::seg_gs, static_cast<std::uint16_t>(segments >> 16));
  put_u16(out + at::seg_fs, static_cast<std::uint16_t>(segments >> 32));
  put_u16(out + at::seg_ss, ss != 0 ? ss : 0x2b);  // 0x2b: the user data segment of x86-64 Linux
  // ds and es are not in the slot, so they are written as 0.
  put_u16(out + at::seg_ds, 0);
  put_u16(out + at::seg_es, 0);
  put_u32(out + at::eflags, static_cast<std::uint32_t>(reg(registers, REG_EFL)));

  put_u64(out + at::rax, reg(registers, REG_RAX));
  put_u64(out + at::rcx, reg(registers, REG_RCX));
  put_u64(out + at::rdx, reg(registers, REG_RDX));
  put_u64(out + at::rbx, reg(registers, REG_RBX));
  put_u64(out + at::rsp, reg(registers, REG_RSP));
  put_u64(out + at::rbp, reg(registers, REG_RBP));
  put_u64(out + at::rsi, reg(registers, REG_RSI));
  put_u64(out + at::rdi, reg(registers, REG_RDI));
  const int high[] = {REG_R8, REG_R9, REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
  // r8 to r15 lie 8 bytes apart from at::r8 in the order of high: i = 3 writes r11 at at::r8 + 24.
  for (int i = 0; i < 8; ++i) put_u64(out + at::r8 + 8 * i, reg(registers, high[i]));
  put_u64(out + at::rip, reg(registers, REG_RIP));

  // The kernel's (and getcontext's) floating-point state has the FXSAVE layout the
  // record expects.
  if (registers.uc_mcontext.fpregs != nullptr) {
    // The copy takes float_save_size bytes from fpregs; mxcsr is then also written into its own
    // field of the record.
    std::memcpy(out + at::float_save, registers.uc_mcontext.fpregs, at::float_save_size);
    put_u32(out + at::mx_csr, registers.uc_mcontext.fpregs->mxcsr);
    flags |= minidump::k_context_floating_point;
  }
  put_u32(out + at::context_flags, flags);
}

}  // namespace platform
