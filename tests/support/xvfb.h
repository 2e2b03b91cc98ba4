// Public test support: a private Xvfb X server on a free display, with DISPLAY pointing at it while it runs.
#pragma once

#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace test_support {

class xvfb {
 public:
  xvfb() = default;
  ~xvfb();  // stop()
  xvfb(const xvfb&) = delete;
  xvfb& operator=(const xvfb&) = delete;

  // Starts Xvfb, which picks the first free display number itself and reports it (-displayfd),
  // then sets DISPLAY for this process. False with *error filled when it did not come up in time.
  bool start(std::string* error, const std::string& screen = "1280x1024x24");
  // ":N" while running, else empty.
  const std::string& display() const { return m_display; }
  // Ends Xvfb and puts DISPLAY back as it was; true once the server is gone.
  bool stop();

 private:
  child_process m_server;
  std::string m_display;
  std::optional<std::string> m_previous_display;
  bool m_display_set = false;
  temp_dir m_log_dir;  // Xvfb's own output, removed with the object
  std::string m_log_path;
};

}  // namespace test_support
