/*
 * Scans /proc's all-digit entries, which are process ids, and keeps each one whose command line
 * contains the text.
 */
#include "support/processes.h"

#include "support/temp_dir.h"

#include <dirent.h>

#include <cstdlib>

namespace test_support {

std::vector<pid_t> processes_naming(const std::string& text) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // cmdline holds the arguments separated by NUL bytes, so a text without NUL matches within a
    // single argument only.
    if (read_file("/proc/" + name + "/cmdline").find(text) != std::string::npos)
      found.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
  }
  ::closedir(proc);
  return found;
}

}  // namespace test_support
