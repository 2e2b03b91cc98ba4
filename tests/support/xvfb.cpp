/*
 * Starts Xvfb as a child process whose output goes to a log file in a private temp dir. It reads
 * the display number the server writes to a pipe and points this process's DISPLAY at it. stop()
 * ends the server and restores DISPLAY only when start() had set it, so stopping twice, or
 * stopping an object never started, leaves the environment alone.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "support/temp_dir.h"

namespace test_support {

namespace {
constexpr auto kStartTimeout = std::chrono::seconds(15);
}

xvfb::~xvfb() { stop(); }

bool xvfb::start(std::string* error, const std::string& screen) {
  std::string ignored;
  if (!error) error = &ignored;
  // A running server is never replaced; stop() has to come first.
  if (m_server.pid() > 0) {
    *error = "xvfb already started";
    return false;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("pipe failed: ") + std::strerror(errno);
    return false;
  }
  // Assigning over the old temp_dir removes the log directory of any earlier run.
  m_log_dir = temp_dir("varnex-xvfb");
  m_log_path = m_log_dir.file("xvfb.log");
  child_process::options opts;
  opts.argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
               "-nolisten", "tcp", "-noreset", "-nocursor"};
  opts.output_path = m_log_path;
  opts.keep_fds = {fds[1]};
  bool started = m_server.start(opts, error);
  ::close(fds[1]);
  if (!started) {
    ::close(fds[0]);
    return false;
  }
  // Xvfb writes the display number once its sockets listen.
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (number.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // A signal that interrupts poll retries with the time still left. A timeout, an error or end
    // of file all end the wait.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[32];
    ssize_t k = ::read(fds[0], buf, sizeof buf);
    if (k <= 0) break;
    number.append(buf, static_cast<size_t>(k));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    m_server.stop();
    *error = "Xvfb did not report a display: " + read_file(m_log_path);
    return false;
  }
  // Keeps what comes before the newline, so a report of 99 followed by a newline gives ":99".
  number.resize(number.find('\n'));
  m_display = ":" + number;
  if (const char* old = std::getenv("DISPLAY")) m_previous_display = old;
  ::setenv("DISPLAY", m_display.c_str(), 1);
  m_display_set = true;
  return true;
}

bool xvfb::stop() {
  bool gone = m_server.stop();
  if (m_display_set) {
    if (m_previous_display) ::setenv("DISPLAY", m_previous_display->c_str(), 1);
    else ::unsetenv("DISPLAY");
    m_display_set = false;
  }
  m_display.clear();
  return gone;
}

}  // namespace test_support
