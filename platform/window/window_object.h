// Internal: what every dialog and control is to the layer: a handle in the
// process's table and a window procedure. Created and destroyed on the GUI thread.
#pragma once

#include "platform/window/window_types.h"

#include <cstdint>

namespace platform {
namespace window {

class window_object {
public:
    window_object();           // takes a new handle and enters the table
    virtual ~window_object();  // leaves the table: later sends find nothing
    window_object(const window_object&) = delete;
    window_object& operator=(const window_object&) = delete;

    window_handle handle() const { return m_handle; }

    virtual std::intptr_t window_proc(std::uint32_t message, std::uintptr_t wparam,
                                      std::intptr_t lparam) = 0;

private:
    window_handle m_handle;
};

// GUI thread only: the window with that handle, or null.
window_object* find_window(window_handle handle);

// Any thread: whether the handle names a live window.
bool window_exists(window_handle handle);

}  // namespace window
}  // namespace platform
