#include "platform/crash/dump_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/crash/thread_stopper.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace platform {

namespace {

// The helper's own stack: it writes with the writer's static tables, so little is needed.
constexpr std::size_t k_helper_stack_size = 256 * 1024;
// A helper that has not written the dump by then is given up: the process writes it itself.
constexpr int k_default_helper_time_limit_ms = 30 * 1000;
// Once it has, the time it may take to start the message program (or to end).
constexpr int k_message_start_limit_ms = 10 * 1000;

const int k_fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

char* g_stack_top = nullptr;  // the helper's stack grows down from here
char g_program[k_message_program_capacity];
char g_title[k_message_title_capacity];
char* g_message_argv[4];

// What the helper works on, copied before it starts: it runs in a copy of the process.
dump_request g_request;
int g_go[2] = {-1, -1};    // the process tells the helper it may trace it
int g_done[2] = {-1, -1};  // the helper tells the process the dump is written
thread_stopper g_threads;
// Read by the crash handler: a lock-free atomic, so reading it is async-signal-safe.
std::atomic<int> g_helper_time_limit_ms{k_default_helper_time_limit_ms};
static_assert(std::atomic<int>::is_always_lock_free, "the crash handler reads the time limit");

bool copy_text(char* into, std::size_t capacity, const char* text) {
  std::size_t length = text == nullptr ? 0 : std::strlen(text);
  if (length >= capacity) return false;
  std::memcpy(into, text == nullptr ? "" : text, length);
  into[length] = '\0';
  return true;
}

bool has_display() {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* at = *entry;
    if ((std::strncmp(at, "DISPLAY=", 8) == 0 && at[8] != '\0') ||
        (std::strncmp(at, "WAYLAND_DISPLAY=", 16) == 0 && at[16] != '\0'))
      return true;
  }
  return false;
}

void close_pipe(int (&ends)[2]) {
  for (int& end : ends) {
    if (end >= 0) ::close(end);
    end = -1;
  }
}

int remaining_ms(const timespec& deadline) {
  timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  long long left = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000;
  return left < 0 ? 0 : static_cast<int>(left);
}

timespec deadline_in(int ms) {
  timespec at {};
  ::clock_gettime(CLOCK_MONOTONIC, &at);
  at.tv_sec += ms / 1000;
  at.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
  if (at.tv_nsec >= 1000000000) {
    at.tv_sec += 1;
    at.tv_nsec -= 1000000000;
  }
  return at;
}

// One byte from fd, or -1 at its end, on an error or at the deadline.
int read_byte(int fd, const timespec& deadline) {
  for (;;) {
    pollfd wait {fd, POLLIN, 0};
    int ready = ::poll(&wait, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    unsigned char byte;
    ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    return got == 1 ? byte : -1;
  }
}

// The message program's process: the crash's standard streams and other descriptors are
// not its own (a terminal or a supervisor would wait on them), nor its blocked signals.
// Returns only when the program cannot be run.
void exec_message_program() {
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    for (int stream = 0; stream < 3; ++stream) ::dup2(null, stream);
  }
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    rlimit files {};
    rlim_t last = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? files.rlim_cur : 65536;
    for (rlim_t fd = 3; fd < last; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(g_program, g_message_argv, environ);
}

// Ends by returning, never through a function that does not return: the helper runs on a
// stack of its own, which a sanitizer's bookkeeping of such calls would take for a fault.
int helper_main(void*) {
  // A fault in here ends the helper alone; the process then writes its dump itself.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int signal_number : k_fatal_signals) ::sigaction(signal_number, &plain, nullptr);

  ::close(g_go[1]);
  ::close(g_done[0]);
  unsigned char go;
  ssize_t got;
  do {
    got = ::read(g_go[0], &go, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) return 1;

  const crash_description& crash = *g_request.crash;
  if (g_request.fd >= 0) {
    g_threads.stop_all(crash.process_id, static_cast<pid_t>(crash.thread_id));
    write_minidump(g_request.fd, crash, &g_threads, *g_request.system);
    g_threads.resume_all();
  }
  const unsigned char written = 'w';
  while (::write(g_done[1], &written, 1) < 0 && errno == EINTR) {
  }
  if (g_program[0] == '\0' || !has_display()) return 0;
  exec_message_program();
  return 127;
}

}  // namespace

bool prepare_dump_helper() {
  if (g_stack_top != nullptr) return true;
  // A guard page below the stack turns an overflow into a plain crash of the helper.
  std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* memory = ::mmap(nullptr, k_helper_stack_size + page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return false;
  ::mprotect(memory, page, PROT_NONE);
  g_stack_top = static_cast<char*>(memory) + page + k_helper_stack_size;
  return true;
}

bool set_dump_message_program(const char* program, const char* title) {
  if (!copy_text(g_program, sizeof g_program, program) || !copy_text(g_title, sizeof g_title, title)) {
    g_program[0] = '\0';
    return false;
  }
  g_message_argv[0] = g_program;
  g_message_argv[1] = g_title;
  g_message_argv[2] = nullptr;
  g_message_argv[3] = nullptr;
  return true;
}

int dump_helper_time_limit_ms() { return g_helper_time_limit_ms.load(std::memory_order_relaxed); }

void set_dump_helper_time_limit_ms(int limit_ms) { g_helper_time_limit_ms.store(limit_ms, std::memory_order_relaxed); }

int dump_helper_longest_wait_ms() { return dump_helper_time_limit_ms() + k_message_start_limit_ms; }

dump_helper_result run_dump_helper(const dump_request& request) {
  if (g_stack_top == nullptr) return dump_helper_result::not_started;
  if (::pipe2(g_go, O_CLOEXEC) != 0) return dump_helper_result::not_started;
  if (::pipe2(g_done, O_CLOEXEC) != 0) {
    close_pipe(g_go);
    return dump_helper_result::not_started;
  }
  g_request = request;
  g_message_argv[2] = const_cast<char*>(request.dump_name);

  // A process of its own (a copy, not sharing memory), never traced by whoever traces us,
  // and sending no SIGCHLD into the crashed program.
  pid_t helper = ::clone(helper_main, g_stack_top, CLONE_UNTRACED, nullptr);
  if (helper < 0) {
    close_pipe(g_go);
    close_pipe(g_done);
    return dump_helper_result::not_started;
  }
  ::close(g_go[0]);
  ::close(g_done[1]);
  g_go[0] = g_done[1] = -1;

  // Where the kernel lets only allowed processes trace others (Yama), allow the helper.
  ::prctl(PR_SET_PTRACER, helper, 0, 0, 0);
  const unsigned char go = 'g';
  while (::write(g_go[1], &go, 1) < 0 && errno == EINTR) {
  }
  bool written = read_byte(g_done[0], deadline_in(dump_helper_time_limit_ms())) == 'w';
  if (written) {
    // Its end of the pipe closes when the message program starts or the helper ends.
    read_byte(g_done[0], deadline_in(k_message_start_limit_ms));
    int status;
    ::waitpid(helper, &status, WNOHANG | __WALL);
  } else {
    ::kill(helper, SIGKILL);
    int status;
    while (::waitpid(helper, &status, __WALL) < 0 && errno == EINTR) {
    }
  }
  close_pipe(g_go);
  close_pipe(g_done);
  return written ? dump_helper_result::done : dump_helper_result::not_started;
}

}  // namespace platform
