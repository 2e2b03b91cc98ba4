#include "platform/os/thread_id.h"

#include <unistd.h>

namespace platform {

std::uint32_t current_thread_id() {
    // The id does not change for the thread's life; ask the kernel once.
    thread_local const std::uint32_t id = static_cast<std::uint32_t>(gettid());
    return id;
}

}  // namespace platform
