// Public: at most one running instance of the program per user, held by a locked file.
#pragma once

#include <string>

namespace platform {

// A lock file in the user's runtime directory ($XDG_RUNTIME_DIR, else /tmp), locked with
// flock for as long as the object holds it. The kernel drops the lock when the process
// ends in any way, so an instance that crashed or was killed never blocks the next one.
class single_instance {
 public:
  enum class result {
    acquired,         // this process now holds the lock
    already_running,  // another process holds it
    failed            // the lock file could not be opened or locked; see error()
  };

  single_instance() = default;
  ~single_instance();
  single_instance(const single_instance&) = delete;
  single_instance& operator=(const single_instance&) = delete;

  // Takes the lock file `name` (a plain file name, no '/'); every instance passes the same
  // name. A held lock is released first.
  result acquire(const char* name);
  // Drops the lock and closes the file; the file itself stays (removing it would race with
  // an instance that has just opened it).
  void release();

  bool held() const { return m_fd >= 0; }
  // The lock file's path after acquire (also when it failed), empty before.
  const std::string& path() const { return m_path; }
  // Why the last acquire failed, as "<operation> '<path>' failed <errno: text>".
  const std::string& error() const { return m_error; }

  // Where the lock file of `name` lives: $XDG_RUNTIME_DIR/name when that is an absolute
  // path, else /tmp/name-<uid> (the uid keeps users of a shared /tmp apart).
  static std::string lock_file_path(const char* name);

 private:
  result fail(const char* operation, int error_number);

  int m_fd = -1;
  std::string m_path;
  std::string m_error;
};

}  // namespace platform
