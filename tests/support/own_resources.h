// Public test support: this process's threads and open descriptors as sets of what they are,
// so a test compares what it added itself, not counts. A thread or descriptor of an earlier
// test can still be leaving when a test takes its first look (a joined thread stays listed
// until the kernel has reaped it, a recycled session closes its socket a moment later); a
// count taken then is off by those, a set of what was added is not.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <set>
#include <tuple>

namespace test_support {

// The ids of the process's threads (/proc/self/task).
std::set<pid_t> thread_ids();

// One open descriptor: its number and the file it reaches (device and inode), so a number
// that was closed and handed out again for another file counts as new.
struct descriptor_id {
  int fd;
  dev_t device;
  ino_t inode;
  bool operator<(const descriptor_id& other) const {
    return std::tie(fd, device, inode) < std::tie(other.fd, other.device, other.inode);
  }
};
// The process's open descriptors (/proc/self/fd), without the one that lists them.
std::set<descriptor_id> open_descriptors();

// What `now` holds that `before` did not.
template <typename Id>
std::set<Id> added(const std::set<Id>& before, const std::set<Id>& now) {
  std::set<Id> fresh;
  for (const Id& id : now)
    if (before.count(id) == 0) fresh.insert(id);
  return fresh;
}

// Waits (bounded) until none of `ids` is a thread of the process any more.
bool threads_gone(const std::set<pid_t>& ids,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace test_support
