// Public: sending messages to windows by handle, from any thread.
//
// On the GUI thread a send calls the window's procedure at once. From any
// other thread it is queued to the GUI thread, which runs it from whatever
// modal loop is current (also a nested one, such as a dialog opened inside
// another message), and the caller waits until the procedure has returned.
// Once the main window's dialog has ended (see dialog::set_main_window), every
// queued send fails and every new one fails at once, so a thread that tears
// the program down never waits on a thread that waits on the GUI.
//
// Failures set the calling thread's last error (platform/os/last_error.h):
// EINVAL for a handle that names no window, ETIMEDOUT for a GUI thread that
// did not begin handling in time, ESHUTDOWN once the GUI has ended.
#pragma once

#include "platform/window/window_types.h"

#include <cstdint>

namespace platform {
namespace window {

// The procedure's result; 0 (with the last error set) when the send failed.
std::intptr_t send_message(window_handle window, std::uint32_t message, std::uintptr_t wparam,
                           std::intptr_t lparam);

// Nonzero when the procedure ran (its result in *result when result is not
// null); 0 when the window is unknown, the GUI has ended (SMTO_ERRORONEXIT:
// also while the send was queued), or the GUI thread did not begin handling
// the message within timeout_ms (a hung window). Once begun, the caller waits
// for as long as the procedure runs (SMTO_NOTIMEOUTIFNOTHUNG). flags must
// hold SMTO_NOTIMEOUTIFNOTHUNG: a send abandoned while its procedure runs
// would leave the procedure with the caller's data, so that form is refused
// (EINVAL).
int send_message_timeout(window_handle window, std::uint32_t message, std::uintptr_t wparam,
                         std::intptr_t lparam, unsigned flags, unsigned timeout_ms,
                         std::intptr_t* result);

// Whether the caller runs on the GUI thread (the thread that runs run_app).
bool is_gui_thread();

}  // namespace window
}  // namespace platform
