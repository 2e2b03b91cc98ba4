#include "platform/window/window_object.h"

#include <map>
#include <mutex>

namespace platform {
namespace window {

namespace {
std::mutex g_table_mutex;
std::map<window_handle, window_object*> g_table;
// Handles look like the platform's own and are never handed out twice.
window_handle g_next_handle = 0x10010;
}  // namespace

window_object::window_object() {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    m_handle = g_next_handle;
    g_next_handle += 0x10;
    g_table[m_handle] = this;
}

window_object::~window_object() {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    g_table.erase(m_handle);
}

window_object* find_window(window_handle handle) {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    auto it = g_table.find(handle);
    return it == g_table.end() ? nullptr : it->second;
}

bool window_exists(window_handle handle) { return find_window(handle) != nullptr; }

}  // namespace window
}  // namespace platform
