#include "platform/crash/thread_stopper.h"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/crash/cpu_context.h"
#include "platform/crash/process_memory.h"

namespace platform {

namespace {

// A thread that starts threads as fast as they are stopped could keep the helper looking
// for ever; after this many looks the threads found so far make the dump.
constexpr int k_task_list_looks = 16;

long raw_ptrace(long request, pid_t id, void* address, void* data) {
  return ::syscall(SYS_ptrace, request, id, address, data);
}

// The decimal name of a task directory entry; 0 for "." and "..".
pid_t task_id(const char* name) {
  pid_t id = 0;
  for (; *name >= '0' && *name <= '9'; ++name) id = id * 10 + (*name - '0');
  return *name == '\0' ? id : 0;
}

// getdents64's record.
struct directory_entry {
  std::uint64_t inode;
  std::int64_t next_offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

}  // namespace

bool thread_stopper::seen(pid_t id) const {
  for (std::size_t i = 0; i < m_seen_count; ++i)
    if (m_seen[i] == id) return true;
  return false;
}

void thread_stopper::stop(pid_t id) {
  if (m_stopped_count == k_capacity) return;
  // Seized rather than attached: no SIGSTOP is sent, so nothing of the process's job
  // control changes, and detaching leaves no stop behind.
  if (raw_ptrace(PTRACE_SEIZE, id, nullptr, nullptr) != 0) return;
  if (raw_ptrace(PTRACE_INTERRUPT, id, nullptr, nullptr) != 0) {
    raw_ptrace(PTRACE_DETACH, id, nullptr, nullptr);
    return;
  }
  for (;;) {
    int status = 0;
    long waited = ::syscall(SYS_wait4, id, &status, __WALL, nullptr);
    if (waited < 0 && errno == EINTR) continue;
    if (waited != id || !WIFSTOPPED(status)) return;  // the thread ended
    // A stop for a signal that arrived first: the signal is handed back when it goes on.
    bool interrupted = (status >> 16) == PTRACE_EVENT_STOP;
    m_stopped[m_stopped_count++] = {id, interrupted ? 0 : WSTOPSIG(status)};
    return;
  }
}

std::size_t thread_stopper::stop_new_threads(pid_t pid, pid_t skip) {
  char path[k_proc_path_capacity];
  format_proc_path(path, pid, "task");
  int directory = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return 0;
  std::size_t found = 0;
  for (;;) {
    long got = ::syscall(SYS_getdents64, directory, m_entries, sizeof m_entries);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const directory_entry*>(m_entries + at);
      at += entry->length;
      pid_t id = task_id(entry->name);
      if (id == 0 || id == skip || seen(id) || m_seen_count == k_capacity) continue;
      m_seen[m_seen_count++] = id;
      ++found;
      stop(id);
    }
  }
  ::close(directory);
  return found;
}

void thread_stopper::stop_all(pid_t pid, pid_t skip) {
  m_stopped_count = 0;
  m_seen_count = 0;
  for (int look = 0; look < k_task_list_looks; ++look)
    if (stop_new_threads(pid, skip) == 0) break;
}

void thread_stopper::resume_all() {
  for (std::size_t i = 0; i < m_stopped_count; ++i) {
    const stopped_thread& thread = m_stopped[i];
    raw_ptrace(PTRACE_DETACH, thread.id, nullptr, reinterpret_cast<void*>(static_cast<long>(thread.pending_signal)));
  }
  m_stopped_count = 0;
}

std::uint32_t thread_stopper::thread_id(std::size_t index) const {
  return static_cast<std::uint32_t>(m_stopped[index].id);
}

const ucontext_t* thread_stopper::registers(std::size_t index) {
  user_regs_struct general {};
  user_fpregs_struct floating {};
  pid_t id = m_stopped[index].id;
  if (raw_ptrace(PTRACE_GETREGS, id, nullptr, &general) != 0) return nullptr;
  if (raw_ptrace(PTRACE_GETFPREGS, id, nullptr, &floating) != 0) return nullptr;
  registers_from_ptrace(general, floating, &m_registers, &m_fp_state);
  return &m_registers;
}

}  // namespace platform
