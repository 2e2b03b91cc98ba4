// Internal: the GUI thread's queue of sends from other threads and its gate.
#pragma once

#include "platform/window/window_object.h"

#include <cstddef>
#include <functional>

namespace platform {
namespace window {

// Marks the calling thread as the GUI thread and opens the gate.
void become_gui_thread();
// Ends the GUI thread's role: fails what is queued, closes the gate.
void leave_gui_thread();

// Opens the gate again (a new main window begins).
void open_sends();
// Fails every queued send and every later one (the main window ended).
void close_sends();

// Runs fn(window) on the GUI thread with the live window of that handle,
// through the same send as messages; -1 when it could not run.
int invoke(window_handle handle, const std::function<void(window_object&)>& fn);

// How many sends wait for the GUI thread (for tests).
std::size_t queued_sends();

}  // namespace window
}  // namespace platform
