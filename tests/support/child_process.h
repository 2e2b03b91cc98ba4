// Public test support: a child process the test owns (a server, an X server), ended by stop() or the destructor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

class child_process {
 public:
  struct options {
    std::vector<std::string> argv;      // argv[0] is looked up on PATH
    std::vector<std::string> env;       // "NAME=value" entries added to (or replacing in) the environment
    std::string output_path;            // stdout and stderr go here; empty: /dev/null
    std::vector<int> keep_fds;          // descriptors the child keeps open (all others are closed on exec)
  };

  child_process() = default;
  ~child_process();
  child_process(child_process&& other) noexcept;
  child_process& operator=(child_process&& other) noexcept;
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  // Starts the program in a process group of its own. It gets SIGKILL when the starting
  // thread ends, so start it from a thread that outlives it (the test's main thread).
  // False with *error filled when fork or exec failed.
  bool start(const options& opts, std::string* error);

  pid_t pid() const { return m_pid; }
  // True while the process has not exited (reaps it once it has).
  bool running();
  // Waits up to timeout for the process to exit by itself; true when it has.
  bool wait_exit(std::chrono::milliseconds timeout);
  // Exit code when the process exited normally, 128 + signal when killed, -1 while running or never started.
  int exit_status() const { return m_status; }
  // SIGTERM to the process group, then SIGKILL after grace; true once the process is reaped.
  bool stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  bool reap(bool block);
  pid_t m_pid = -1;
  int m_status = -1;
};

}  // namespace test_support
