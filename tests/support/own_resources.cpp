/*
 * Lists the process's threads and open descriptors from /proc/self, skipping the dot entries, and
 * waits for given threads to leave.
 */
#include "support/own_resources.h"

#include "support/wait_until.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace test_support {

std::set<pid_t> thread_ids() {
  std::set<pid_t> ids;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ids.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
  ::closedir(dir);
  return ids;
}

std::set<descriptor_id> open_descriptors() {
  std::set<descriptor_id> ids;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return ids;
  // Reading the folder needs a descriptor of its own, which is left out by its number.
  const int listing = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    struct stat target;
    // A descriptor closed while the folder is read is not open.
    if (fd != listing && ::stat(path.c_str(), &target) == 0) ids.insert({fd, target.st_dev, target.st_ino});
  }
  ::closedir(dir);
  return ids;
}

// added() returns the ids of `ids` that are no longer listed; all are gone once that set is as
// large as ids. The check repeats until that holds or the timeout passes.
bool threads_gone(const std::set<pid_t>& ids, std::chrono::milliseconds timeout) {
  return wait_until([&] { return added(thread_ids(), ids).size() == ids.size(); }, timeout);
}

}  // namespace test_support
