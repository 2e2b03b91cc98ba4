// Public: the running process's numeric id.
#pragma once

#include <cstdint>

namespace platform {

std::uint32_t current_process_id();

}  // namespace platform
