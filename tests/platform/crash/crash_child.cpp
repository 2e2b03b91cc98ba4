// Test program: installs the crash filter in DIR, then crashes the way MODE says.
//   crash_child MODE DIR [MESSAGE_PROGRAM]
// MODE: null, abort, divide, illegal, bus, throw, overflow, thread, two-threads, removed-dir,
// many-threads, helper-refused, helper-killed, helper-hangs.
// Each crash happens in a function of its own name, which the dump's stack must show.
// MESSAGE_PROGRAM becomes the crash message program, with the title "Quenlo客户端".
#include "platform/crash/crash_filter.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

pid_t current_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Threads of the kinds a dump must show: running in user code, and waiting in the kernel.
std::atomic<int> g_started{0};

CRASH_FUNCTION spinning_thread(pid_t* id) {
  *id = current_thread();
  g_started.fetch_add(1);
  // Nothing ever sets it: the loop runs in this very function, unoptimised builds too.
  while (g_zero == 0) asm volatile("");
}

CRASH_FUNCTION blocked_thread(pid_t* id, int fd) {
  *id = current_thread();
  g_started.fetch_add(1);
  char byte;
  while (::read(fd, &byte, 1) != 0) {  // nobody writes: it waits until the process ends
  }
}

CRASH_FUNCTION crash_among_many_threads() {
  *g_null_pointer = 4;
  asm volatile("");
}

// Starts the threads, tells their ids on standard output ("main", "spin", "block" and
// "crash" lines), then one more thread crashes while they run.
void crash_with_many_threads(int spinning, int blocked) {
  int never[2];
  if (::pipe(never) != 0) std::exit(5);
  std::vector<pid_t> spin_ids(static_cast<std::size_t>(spinning)), block_ids(static_cast<std::size_t>(blocked));
  std::vector<std::thread> threads;
  for (pid_t& id : spin_ids) threads.emplace_back(spinning_thread, &id);
  for (pid_t& id : block_ids) threads.emplace_back(blocked_thread, &id, never[0]);
  while (g_started.load() < spinning + blocked) {
  }
  std::printf("main %d\n", current_thread());
  for (pid_t id : spin_ids) std::printf("spin %d\n", id);
  for (pid_t id : block_ids) std::printf("block %d\n", id);
  std::thread crashing([] {
    std::printf("crash %d\n", current_thread());
    std::fflush(stdout);
    crash_among_many_threads();
  });
  crashing.join();
  for (std::thread& thread : threads) thread.join();
}

// A seccomp filter that answers one system call as `action` says; inherited by the dump
// helper, which is how these modes keep it from doing its work.
void filter_system_call(int number, std::uint32_t action, int* listener = nullptr) {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, action),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter {static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) std::exit(6);
  unsigned flags = listener != nullptr ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0;
  long result = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &filter);
  if (result < 0) std::exit(6);
  if (listener != nullptr) *listener = static_cast<int>(result);
}

// Threads besides the crashing one, which a dump without the helper leaves out.
void start_blocked_threads(int count) {
  static int never[2];
  if (::pipe(never) != 0) std::exit(5);
  static std::vector<pid_t> ids(static_cast<std::size_t>(count));
  for (pid_t& id : ids) std::thread(blocked_thread, &id, never[0]).detach();
  while (g_started.load() < count) {
  }
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: crash_child MODE DIR [MESSAGE_PROGRAM]\n");
    return 2;
  }
  struct rlimit no_core {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);  // the test wants our dump, not the kernel's core
  if (::chdir(argv[2]) != 0) return 3;
  if (platform::install_crash_filter("vvarnex.client") != 0) return 4;
  if (argc == 4 && platform::set_crash_message_program(argv[3], "Quenlo客户端") != 0) return 4;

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
  } else if (std::strcmp(mode, "many-threads") == 0) {
    crash_with_many_threads(8, 16);
  } else if (std::strcmp(mode, "helper-refused") == 0) {
    // The helper cannot be started at all.
    start_blocked_threads(3);
    filter_system_call(SYS_clone, SECCOMP_RET_ERRNO | EPERM);
    crash_by_null_write();
  } else if (std::strcmp(mode, "helper-killed") == 0) {
    // The helper dies as it begins to stop the threads.
    start_blocked_threads(3);
    filter_system_call(SYS_ptrace, SECCOMP_RET_KILL_PROCESS);
    crash_by_null_write();
  } else if (std::strcmp(mode, "helper-hangs") == 0) {
    // The helper waits for ever as it looks for the threads: nobody answers the listener.
    // It is given up after a second rather than the 30 s the client keeps.
    if (platform::set_crash_dump_helper_time_limit(std::chrono::seconds(1)) != 0) return 4;
    start_blocked_threads(3);
    int listener = -1;
    filter_system_call(SYS_getdents64, SECCOMP_RET_USER_NOTIF, &listener);
    crash_by_null_write();
  } else if (std::strcmp(mode, "removed-dir") == 0) {
    // The working directory is gone: the dump cannot be created, the process still ends.
    if (::rmdir(argv[2]) != 0) return 5;
    crash_by_null_write();
  } else {
    return 2;
  }
  return 1;  // the crash did not happen
}
