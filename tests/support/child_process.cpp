/*
 * Runs a program as a forked child in its own process group, with stdin from /dev/null and stdout
 * and stderr appended to one file, and tracks it until it is reaped. start builds the exec arrays
 * before fork, then learns the outcome of exec through a close-on-exec pipe: end of file means
 * exec succeeded, an errno value means it failed. reap records the exit status and clears m_pid,
 * and running, wait_exit and stop all go through it. The destructor and move assignment stop any
 * child the object still holds.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "support/exec_args.h"

namespace test_support {

child_process::~child_process() { stop(); }

// Setting the source's pid to -1 keeps its destructor from stopping the child this object now
// owns.
child_process::child_process(child_process&& other) noexcept : m_pid(other.m_pid), m_status(other.m_status) {
  other.m_pid = -1;
}

child_process& child_process::operator=(child_process&& other) noexcept {
  if (this != &other) {
    // The child this object held is stopped before the other's is taken over.
    stop();
    m_pid = other.m_pid;
    m_status = other.m_status;
    other.m_pid = -1;
  }
  return *this;
}

bool child_process::start(const options& opts, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (m_pid > 0) {
    *error = "child_process already started";
    return false;
  }
  if (opts.argv.empty()) {
    *error = "child_process: empty argv";
    return false;
  }
  exec_args args(opts.argv, opts.env);
  const char* out_path = opts.output_path.empty() ? "/dev/null" : opts.output_path.c_str();
  // O_CLOEXEC keeps this descriptor out of the program itself; dup2 onto 1 and 2 gives copies
  // without that flag, so only those survive exec.
  int out_fd = ::open(out_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out_fd < 0) {
    *error = "open '" + std::string(out_path) + "' failed: " + std::strerror(errno);
    return false;
  }
  int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int report[2];  // the child writes errno here when exec fails; closed by a successful exec
  if (null_in < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    *error = std::string("pipe failed: ") + std::strerror(errno);
    ::close(out_fd);
    if (null_in >= 0) ::close(null_in);
    return false;
  }
  // Taken before fork so the child can tell whether this process died before PR_SET_PDEATHSIG took
  // effect.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    *error = std::string("fork failed: ") + std::strerror(errno);
    ::close(out_fd);
    ::close(null_in);
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the prctl call would never send the death signal; the child has
    // then been reparented, so it exits at once.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(null_in, 0);
    ::dup2(out_fd, 1);
    ::dup2(out_fd, 2);
    // Clearing FD_CLOEXEC lets these descriptors survive exec; all others opened here carry
    // O_CLOEXEC.
    for (int fd : opts.keep_fds) ::fcntl(fd, F_SETFD, 0);
    // The child inherits the forking thread's signal mask; emptying it lets the program receive
    // the SIGTERM from stop.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvpe(args.file(), args.argv(), args.envp());
    int err = errno;
    ssize_t written = ::write(report[1], &err, sizeof err);
    (void)written;
    ::_exit(127);
  }
  ::close(out_fd);
  ::close(null_in);
  ::close(report[1]);
  // Blocks until exec succeeds and the pipe closes (read returns 0), or the child writes its
  // errno. The parent's write end must be closed first, or read never sees end of file.
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // Set before the failure check so reap can collect the failed child.
  m_pid = pid;
  m_status = -1;
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    // The child exited with 127, so m_status becomes 127.
    reap(true);
    *error = "exec '" + opts.argv[0] + "' failed: " + std::strerror(child_errno);
    return false;
  }
  return true;
}

// Returns false only when not blocking and the child still runs. A signal-ended child gets 128 +
// signal, so SIGKILL (9) gives 137.
bool child_process::reap(bool block) {
  if (m_pid <= 0) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  if (r == m_pid) {
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  m_pid = -1;  // reaped (or not our child any more)
  return true;
}

bool child_process::running() { return m_pid > 0 && !reap(false); }

bool child_process::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool child_process::stop(std::chrono::milliseconds grace) {
  if (m_pid <= 0) return true;
  // The negative pid reaches every process in the child's group; the plain pid reaches the child
  // itself as well.
  pid_t group = m_pid;
  ::kill(-group, SIGTERM);
  ::kill(group, SIGTERM);
  if (!wait_exit(grace)) {
    ::kill(-group, SIGKILL);
    ::kill(group, SIGKILL);
    // A false return leaves m_pid set, so a later stop or the destructor tries again.
    if (!wait_exit(std::chrono::seconds(5))) return false;
  }
  ::kill(-group, SIGKILL);  // whatever the program left behind in its group
  return true;
}

}  // namespace test_support
