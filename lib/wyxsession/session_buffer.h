// Internal: how sessions allocate their buffers. Tests swap the allocator to
// make an allocation fail; everything else uses the default.
#pragma once

#include <cstdint>

namespace wyxcppnet {

// Returns size zeroed bytes allocated with new[], or null.
using session_buffer_alloc = unsigned char* (*)(std::uint32_t size);

// Non-throwing; null when there is no memory (or the installed allocator says so).
unsigned char* session_buffer_new(std::uint32_t size);
void session_buffer_delete(unsigned char* buf);

// Installs alloc for every later allocation; null restores the default.
void session_buffer_set_alloc(session_buffer_alloc alloc);

}  // namespace wyxcppnet
