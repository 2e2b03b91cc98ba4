/*
 * Runs a program in its own process group with piped stdin, stdout and stderr, feeds it the input
 * and collects both outputs under one deadline, then reaps it and decodes its status. A fourth
 * close-on-exec pipe reports exec failure: it closes with nothing written when exec succeeds and
 * carries errno when exec fails. program_exists looks for an executable file under each PATH
 * directory.
 */
#include "support/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "support/exec_args.h"

namespace test_support {

namespace {

// Both ends are close-on-exec, so only the child's dup2 copies survive exec. A closed end is set
// to -1, so closing it again does nothing.
struct pipe_pair {
  int fd[2] = {-1, -1};
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  ~pipe_pair() {
    close_end(0);
    close_end(1);
  }
};

// A program that exits before reading all its input must not end the test with SIGPIPE:
// block it on this thread for the write and take away the one it raised, if any.
ssize_t write_without_sigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t k = ::write(fd, data, size);
  int saved = errno;
  // A zero-timeout sigtimedwait takes the pending SIGPIPE off this thread, so restoring the mask
  // does not deliver it. errno is saved first because these calls may change it.
  if (k < 0 && errno == EPIPE) {
    timespec zero{0, 0};
    ::sigtimedwait(&pipe_set, nullptr, &zero);
  }
  ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return k;
}

// A signal death maps to 128 plus the signal, as in a shell: SIGKILL (9) gives 137.
int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

command_result run_command(const std::vector<std::string>& argv, const command_options& options) {
  command_result result;
  if (argv.empty()) {
    result.err = "run_command: empty argv";
    return result;
  }
  exec_args args(argv, options.env);
  pipe_pair in, out, err, report;
  if (!in.open() || !out.open() || !err.open() || !report.open()) {
    result.err = std::string("pipe failed: ") + std::strerror(errno);
    return result;
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    result.err = std::string("fork failed: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the death signal would never come; a changed
    // parent id shows this.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in.fd[0], 0);
    ::dup2(out.fd[1], 1);
    ::dup2(err.fd[1], 2);
    // The signal mask survives exec, so it is cleared here.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvpe(args.file(), args.argv(), args.envp());
    // The exec failure's errno goes to the parent through the report pipe, then the child exits
    // with 127.
    int e = errno;
    ssize_t written = ::write(report.fd[1], &e, sizeof e);
    (void)written;
    ::_exit(127);
  }
  // The parent closes the child's ends, so its reads see EOF once the child and anything it
  // started have closed theirs.
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);
  report.close_end(1);

  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report.fd[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  // The read gets 0 bytes when exec succeeded (the write end closed on exec) and a full int when
  // exec failed.
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    int status;
    ::waitpid(pid, &status, 0);
    result.err = "exec '" + argv[0] + "' failed: " + std::strerror(child_errno);
    return result;
  }

  ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
  size_t input_sent = 0;
  // Empty input closes stdin at once, so the program sees EOF.
  if (options.input.empty()) in.close_end(1);

  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  char buf[65536];
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out.fd[0] >= 0) { fds[n] = {out.fd[0], POLLIN, 0}; out_i = n++; }
    if (err.fd[0] >= 0) { fds[n] = {err.fd[0], POLLIN, 0}; err_i = n++; }
    if (in.fd[1] >= 0) { fds[n] = {in.fd[1], POLLOUT, 0}; in_i = n++; }
    // poll waits at most a second, so the deadline is checked again regularly.
    int r = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    auto drain = [&](int index, pipe_pair& p, std::string& into) {
      // POLLHUP and POLLERR also lead to a read, so EOF (0 bytes) or an error other than EINTR
      // closes that end and ends its polling.
      if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t k = ::read(p.fd[0], buf, sizeof buf);
      if (k > 0) into.append(buf, static_cast<size_t>(k));
      else if (k == 0 || errno != EINTR) p.close_end(0);
    };
    drain(out_i, out, result.out);
    drain(err_i, err, result.err);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t k = write_without_sigpipe(in.fd[1], options.input.data() + input_sent, options.input.size() - input_sent);
      if (k > 0) input_sent += static_cast<size_t>(k);
      // EAGAIN and EINTR keep stdin open for the next round; any other error closes it.
      if (k < 0 && errno != EAGAIN && errno != EINTR) in.close_end(1);
      if (input_sent == options.input.size()) in.close_end(1);
    }
  }
  in.close_end(1);

  int status = 0;
  // On timeout the whole process group and the child itself are killed, then the child is reaped.
  if (result.timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    result.exit_code = decode_status(status);
    return result;
  }
  // Output closed; the program may still be finishing (or a child of it holds the pipes).
  while (true) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return result;
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(5000);
  }
  result.exit_code = decode_status(status);
  return result;
}

bool program_exists(const std::string& name) {
  // A name containing a slash is checked as a path, without PATH.
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  // Without PATH, "/usr/bin:/bin" is searched; empty entries are skipped.
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace test_support
