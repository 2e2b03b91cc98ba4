#include "wyxsession/session_buffer.h"

#include <atomic>
#include <new>

namespace wyxcppnet {
namespace {

unsigned char* default_alloc(std::uint32_t size) {
    // Zeroed, so a body grown with a null source never sends stale heap bytes.
    return new (std::nothrow) unsigned char[size]();
}

std::atomic<session_buffer_alloc> g_alloc{&default_alloc};

}  // namespace

unsigned char* session_buffer_new(std::uint32_t size) {
    return g_alloc.load(std::memory_order_acquire)(size);
}

void session_buffer_delete(unsigned char* buf) { delete[] buf; }

void session_buffer_set_alloc(session_buffer_alloc alloc) {
    g_alloc.store(alloc ? alloc : &default_alloc, std::memory_order_release);
}

}  // namespace wyxcppnet
