/*
 * Copies memory out of a process with process_vm_readv, which reports a bad address as an error,
 * and builds /proc paths by hand without formatted output.
 */
#include "platform/crash/process_memory.h"

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool read_process_memory(pid_t pid, std::uintptr_t address, void* into, std::size_t size) {
  struct iovec local {into, size};
  struct iovec remote {reinterpret_cast<void*>(address), size};
  long copied;
  do {
    // Retried only on EINTR; a partial copy returns a shorter count, which the size check below
    // treats as failure.
    copied = ::syscall(SYS_process_vm_readv, pid, &local, 1ul, &remote, 1ul, 0ul);
  } while (copied < 0 && errno == EINTR);
  return copied == static_cast<long>(size);
}

void format_proc_path(char (&out)[k_proc_path_capacity], pid_t pid, const char* leaf) {
  std::size_t length = 0;
  auto put = [&](char c) {
    if (length + 1 < sizeof out) out[length++] = c;
  };
  for (const char* at = "/proc/"; *at != '\0'; ++at) put(*at);
  char digits[16];
  int count = 0;
  // Digits are stored least significant first and put back in reverse; the count == 0 test makes
  // pid 0 print "0".
  for (unsigned rest = static_cast<unsigned>(pid); count == 0 || rest != 0; rest /= 10)
    digits[count++] = static_cast<char>('0' + rest % 10);
  while (count > 0) put(digits[--count]);
  put('/');
  for (const char* at = leaf; *at != '\0'; ++at) put(*at);
  out[length] = '\0';
}

}  // namespace platform
