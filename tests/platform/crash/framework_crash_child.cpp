// Test program: installs the crash filter in DIR, starts the framework's threads as the
// client does (8 I/O threads, 16 dispatcher workers), then overflows the stack of one.
//   framework_crash_child MODE DIR
// MODE: io-thread (a handler run by an I/O thread), worker (a request's callback, run by a
// worker). Each overflow is in a function of its own name.
#include "platform/crash/crash_filter.h"

#include "framework_rig.h"

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

volatile int g_zero = 0;

#define OVERFLOW_FUNCTION(name)                                                   \
  extern "C" __attribute__((noinline)) int name(int depth) {                     \
    volatile char frame[1024];                                                    \
    frame[0] = static_cast<char>(depth);                                          \
    if (g_zero != 0) return frame[0]; /* never: the compiler cannot know it */    \
    return name(depth + 1) + frame[0];                                            \
  }

OVERFLOW_FUNCTION(overflow_on_io_thread)
OVERFLOW_FUNCTION(overflow_on_worker)

// Starting the pool only creates its threads: until each has run a handler, one may still
// be on its way into its loop when the crash comes, and be dumped outside it.
bool every_io_thread_runs_its_loop(varnex_test::framework_rig& rig, std::size_t io_threads) {
  struct threads_seen {
    std::mutex mutex;
    std::set<std::thread::id> ids;
  };
  // Handlers still queued when this returns run later: they share it.
  auto seen = std::make_shared<threads_seen>();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(seen->mutex);
      if (seen->ids.size() == io_threads) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    boost::asio::post(rig.ntp->iocp.next(), [seen] {
      std::lock_guard<std::mutex> lock(seen->mutex);
      seen->ids.insert(std::this_thread::get_id());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: framework_crash_child MODE DIR\n");
    return 2;
  }
  struct rlimit no_core {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (::chdir(argv[2]) != 0) return 3;
  if (platform::install_crash_filter("vvarnex.client") != 0) return 4;

  varnex_test::framework_rig rig(8);
  if (rig.start(16) != 0 || !every_io_thread_runs_its_loop(rig, 8)) return 5;
  if (std::strcmp(argv[1], "io-thread") == 0) {
    boost::asio::post(rig.ntp->iocp.next(), [] { g_zero = overflow_on_io_thread(0); });
  } else if (std::strcmp(argv[1], "worker") == 0) {
    auto overflow = [](wyxcppnet::wyxsession*, wyxcppnet::wyxsession*) { g_zero = overflow_on_worker(0); };
    if (rig.request(overflow, {}, {}) == nullptr) return 5;
  } else {
    return 2;
  }
  // The overflow ends the process; the test's time limit stops one that never comes.
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
