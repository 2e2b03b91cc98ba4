#include "platform/crash/crash_filter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>

#include "platform/crash/cpu_context.h"
#include "platform/crash/dump_file_name.h"
#include "platform/crash/dump_helper.h"
#include "platform/crash/local_clock.h"
#include "platform/crash/minidump_writer.h"
#include "platform/crash/system_description.h"

namespace platform {

namespace {

const int k_fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Offsets from UTC are learnt for this long after start-up; a process that runs longer
// names its dumps with the last offset known.
constexpr std::int64_t k_clock_span = 3 * 366 * 86400;
// The time the crashed thread may take to write the dump itself once the helper gave up.
constexpr int k_own_dump_allowance_ms = 20 * 1000;
constexpr std::chrono::milliseconds k_longest_helper_time_limit = std::chrono::hours(1);

char g_prefix[k_crash_dump_prefix_capacity];
char g_file_name[1024];
system_description g_system;
local_clock g_clock;
// The thread writing the dump; 0 while none is.
std::atomic<pid_t> g_dumping_thread{0};

pid_t current_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void write_stderr(const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t written = ::write(STDERR_FILENO, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Restores the default action and raises the signal again. Inside its handler the signal
// is blocked, so it ends the process as soon as the handler returns; elsewhere at once.
void raise_with_default_action(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  ::raise(signal_number);
}

// One thread writes the dump. A fault inside the writer finds its own thread here and
// ends the process; another thread crashing meanwhile waits (bounded, longer than the dump
// helper may take and the dump written without it) for the first to end the process.
bool claim_dump() {
  pid_t self = current_thread();
  pid_t none = 0;
  if (g_dumping_thread.compare_exchange_strong(none, self)) return true;
  if (none != self) {
    const int round_ms = 100;
    int rounds = (dump_helper_longest_wait_ms() + k_own_dump_allowance_ms) / round_ms;
    for (int round = 0; round < rounds; ++round) {
      struct timespec pause {0, round_ms * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
  }
  return false;
}

// Has the dump written (by the helper, which sees every thread, else here with the crashed
// thread alone), then tells its name the way the program's fatal exit does: the helper
// shows it in a message box, and it goes to standard error.
void dump_and_report(crash_description& crash) {
  // One reading of the clock names the dump and stamps it.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  crash.time = now.tv_sec;
  std::size_t length =
      format_dump_file_name(g_file_name, sizeof g_file_name, g_prefix, g_clock.local_time(crash.time));
  int fd;
  do {
    // 0600: the dump holds the stack, which may hold anything the program knew.
    fd = ::open(g_file_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  crash.process_id = ::getpid();
  dump_request request;
  request.fd = fd;
  request.crash = &crash;
  request.system = &g_system;
  request.dump_name = g_file_name;
  if (run_dump_helper(request) == dump_helper_result::not_started && fd >= 0) {
    // Whatever a helper that gave up left in the file goes.
    if (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0) write_minidump(fd, crash, nullptr, g_system);
  }
  if (fd >= 0) ::close(fd);
  write_stderr(g_file_name, length);
  write_stderr("\n", 1);
}

void on_fatal_signal(int signal_number, siginfo_t* info, void* registers) {
  if (claim_dump()) {
    crash_description crash;
    crash.signal_number = signal_number;
    crash.signal_code = info->si_code;
    crash.thread_id = static_cast<std::uint32_t>(current_thread());
    crash.registers = static_cast<const ucontext_t*>(registers);
    // A signal sent by a process (abort, kill) has no fault address: name the instruction.
    crash.fault_address = info->si_code > 0 ? reinterpret_cast<std::uintptr_t>(info->si_addr)
                                            : instruction_pointer_of(*crash.registers);
    dump_and_report(crash);
  }
  raise_with_default_action(signal_number);
}

[[noreturn]] void on_terminate() {
  static ucontext_t registers;
  std::memset(&registers, 0, sizeof registers);
  ::getcontext(&registers);
  if (claim_dump()) {
    crash_description crash;
    crash.signal_number = SIGABRT;
    crash.signal_code = SI_TKILL;
    crash.thread_id = static_cast<std::uint32_t>(current_thread());
    crash.registers = &registers;
    crash.fault_address = instruction_pointer_of(registers);
    dump_and_report(crash);
  }
  sigset_t abort_only;
  sigemptyset(&abort_only);
  sigaddset(&abort_only, SIGABRT);
  ::pthread_sigmask(SIG_UNBLOCK, &abort_only, nullptr);
  raise_with_default_action(SIGABRT);
  ::_exit(128 + SIGABRT);
}

struct alternate_stack {
  void* memory = nullptr;
  std::size_t size = 0;
  ~alternate_stack() {
    if (memory == nullptr) return;
    stack_t current {};
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == static_cast<char*>(memory) + page_size()) {
      stack_t off {};
      off.ss_flags = SS_DISABLE;
      ::sigaltstack(&off, nullptr);
    }
    ::munmap(memory, size);
  }
  static std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }
};

thread_local alternate_stack t_alternate_stack;

}  // namespace

int set_crash_message_program(const char* program, const char* title) {
  return set_dump_message_program(program, title) ? 0 : -1;
}

std::chrono::milliseconds crash_dump_helper_time_limit() {
  return std::chrono::milliseconds(dump_helper_time_limit_ms());
}

int set_crash_dump_helper_time_limit(std::chrono::milliseconds limit) {
  if (limit < std::chrono::milliseconds(1) || limit > k_longest_helper_time_limit) return -1;
  set_dump_helper_time_limit_ms(static_cast<int>(limit.count()));
  return 0;
}

void set_crash_dump_prefix(const char* dump_file_prefix) {
  std::size_t length = dump_file_prefix == nullptr ? 0 : std::strlen(dump_file_prefix);
  if (length >= sizeof g_prefix) length = sizeof g_prefix - 1;
  std::memcpy(g_prefix, dump_file_prefix == nullptr ? "" : dump_file_prefix, length);
  std::memset(g_prefix + length, 0, sizeof g_prefix - length);
}

int prepare_thread_for_crash_dump() {
  stack_t current {};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return 0;

  // The handler keeps its tables in static memory, so a small stack does; a guard page
  // below it turns an overflow of the handler itself into a plain crash.
  std::size_t page = alternate_stack::page_size();
  long minimum = ::sysconf(_SC_SIGSTKSZ);
  std::size_t usable = 64 * 1024;
  if (minimum > 0 && static_cast<std::size_t>(minimum) * 4 > usable) usable = static_cast<std::size_t>(minimum) * 4;
  usable = (usable + page - 1) / page * page;
  void* memory = ::mmap(nullptr, usable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return -1;
  ::mprotect(memory, page, PROT_NONE);

  stack_t stack {};
  stack.ss_sp = static_cast<char*>(memory) + page;
  stack.ss_size = usable;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(memory, usable + page);
    return -1;
  }
  t_alternate_stack.memory = memory;
  t_alternate_stack.size = usable + page;
  return 0;
}

int install_crash_filter(const char* dump_file_prefix) {
  set_crash_dump_prefix(dump_file_prefix);
  g_system = describe_system();
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  g_clock.prepare(now.tv_sec, k_clock_span);

  int result = prepare_thread_for_crash_dump();
  if (!prepare_dump_helper()) result = -1;
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal_number : k_fatal_signals) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : k_fatal_signals) {
    if (::sigaction(signal_number, &action, nullptr) != 0) result = -1;
  }
  std::set_terminate(on_terminate);
  return result;
}

}  // namespace platform
