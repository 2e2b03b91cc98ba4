/*
 * Returns getpid() converted to an unsigned 32-bit value.
 */
#include "platform/os/process_id.h"

#include <unistd.h>

namespace platform {

std::uint32_t current_process_id() {
    return static_cast<std::uint32_t>(getpid());
}

}  // namespace platform
