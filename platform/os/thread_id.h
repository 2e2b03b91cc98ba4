// Public: the calling thread's numeric id.
#pragma once

#include <cstdint>

namespace platform {

// The kernel's id of the calling thread (gettid), as shown by ps -L.
std::uint32_t current_thread_id();

}  // namespace platform
