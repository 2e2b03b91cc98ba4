// Test program: installs the crash filter in DIR, then crashes the way MODE says.
//   crash_child MODE DIR
// MODE: null, abort, divide, illegal, bus, throw, overflow, thread, two-threads, removed-dir.
// Each crash happens in a function of its own name, which the dump's stack must show.
#include "platform/crash/crash_filter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <atomic>
#include <thread>

#define CRASH_FUNCTION extern "C" __attribute__((noinline)) void

int* volatile g_null_pointer = nullptr;
volatile int g_zero = 0;
volatile int g_sink = 0;

CRASH_FUNCTION crash_by_null_write() {
  *g_null_pointer = 1;
  asm volatile("");
}

CRASH_FUNCTION crash_by_abort() {
  std::abort();
}

CRASH_FUNCTION crash_by_division() {
  int numerator = g_sink + 7;  // a constant 1 / x compiles to no division at all
  g_sink = numerator / g_zero;
  asm volatile("");
}

CRASH_FUNCTION crash_by_illegal_instruction() {
  asm volatile("ud2");
}

CRASH_FUNCTION crash_by_bus_error() {
  // Touching a mapped page beyond the end of its file raises SIGBUS.
  int fd = ::open("bus.data", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, 4096) != 0) std::exit(5);
  void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED || ::ftruncate(fd, 0) != 0) std::exit(5);
  g_sink = *static_cast<volatile char*>(page);
  asm volatile("");
}

CRASH_FUNCTION crash_by_throw() {
  throw std::runtime_error("nobody catches this");
}

extern "C" __attribute__((noinline)) int crash_by_stack_overflow(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (g_zero != 0) return frame[0];  // never: g_zero stays 0, but the compiler cannot know
  return crash_by_stack_overflow(depth + 1) + frame[0];
}

CRASH_FUNCTION crash_on_worker_thread() {
  *g_null_pointer = 2;
  asm volatile("");
}

CRASH_FUNCTION crash_on_two_threads_at_once() {
  // Both threads fault as close together as a spin on one flag allows.
  static std::atomic<int> ready{0};
  auto crash = [] {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    *g_null_pointer = 3;
  };
  std::thread first(crash);
  std::thread second(crash);
  first.join();
  second.join();
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crash_child MODE DIR\n");
    return 2;
  }
  struct rlimit no_core {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);  // the test wants our dump, not the kernel's core
  if (::chdir(argv[2]) != 0) return 3;
  if (platform::install_crash_filter("vvarnex.client") != 0) return 4;

  const char* mode = argv[1];
  if (std::strcmp(mode, "null") == 0) crash_by_null_write();
  else if (std::strcmp(mode, "abort") == 0) crash_by_abort();
  else if (std::strcmp(mode, "divide") == 0) crash_by_division();
  else if (std::strcmp(mode, "illegal") == 0) crash_by_illegal_instruction();
  else if (std::strcmp(mode, "bus") == 0) crash_by_bus_error();
  else if (std::strcmp(mode, "throw") == 0) crash_by_throw();
  else if (std::strcmp(mode, "overflow") == 0) g_sink = crash_by_stack_overflow(0);
  else if (std::strcmp(mode, "thread") == 0) {
    std::thread worker(crash_on_worker_thread);
    worker.join();
  } else if (std::strcmp(mode, "two-threads") == 0) {
    crash_on_two_threads_at_once();
  } else if (std::strcmp(mode, "removed-dir") == 0) {
    // The working directory is gone: the dump cannot be created, the process still ends.
    if (::rmdir(argv[2]) != 0) return 5;
    crash_by_null_write();
  } else {
    return 2;
  }
  return 1;  // the crash did not happen
}
