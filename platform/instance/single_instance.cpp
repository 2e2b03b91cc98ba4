#include "platform/instance/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

bool is_plain_file_name(const char* name) {
  return name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr &&
         std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

}  // namespace

single_instance::~single_instance() { release(); }

std::string single_instance::lock_file_path(const char* name) {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir != nullptr && runtime_dir[0] == '/') {
    std::string path(runtime_dir);
    if (path.back() != '/') path += '/';
    return path + name;
  }
  return std::string("/tmp/") + name + "-" + std::to_string(::geteuid());
}

single_instance::result single_instance::fail(const char* operation, int error_number) {
  m_error = std::string(operation) + " '" + m_path + "' failed <" + std::to_string(error_number) + ": " +
            std::strerror(error_number) + ">";
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  return result::failed;
}

single_instance::result single_instance::acquire(const char* name) {
  release();
  m_error.clear();
  m_path.clear();
  if (!is_plain_file_name(name)) {
    m_error = "invalid parameter[name is not a plain file name]";
    return result::failed;
  }
  m_path = lock_file_path(name);

  // O_NOFOLLOW: a symlink planted under the name (in a shared /tmp) must not send the
  // open, and the lock, to another file.
  do {
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  } while (m_fd < 0 && errno == EINTR);
  if (m_fd < 0) return fail("open", errno);

  // A file someone else made under our name is not ours to lock: holding it could be
  // their way of keeping us from starting.
  struct stat info {};
  if (::fstat(m_fd, &info) != 0) return fail("fstat", errno);
  if (!S_ISREG(info.st_mode)) return fail("open", EINVAL);
  if (info.st_uid != ::geteuid()) return fail("open", EPERM);

  int locked;
  do {
    locked = ::flock(m_fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    int error_number = errno;
    ::close(m_fd);
    m_fd = -1;
    if (error_number == EWOULDBLOCK) return result::already_running;
    return fail("flock", error_number);
  }
  return result::acquired;
}

void single_instance::release() {
  if (m_fd < 0) return;
  ::close(m_fd);  // closing the only descriptor of the open file drops the flock
  m_fd = -1;
}

}  // namespace platform
