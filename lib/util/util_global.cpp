/*
 * Sends one WM_COPYDATA message to a window given as a 64-bit handle, carrying the code
 * did_open_download_dialog and the caller's param. When the send does not go through, it logs a
 * failure line with the error code and text and flushes it.
 */
#include "util/util_global.h"

#include "log/wyxlog.h"
#include "platform/os/last_error.h"
#include "platform/window/message.h"

namespace wyxproduct {

namespace {
// The window's thread that does not begin handling within this time is hung.
const unsigned hung_window_timeout_ms = 1000;
// Sent as dwData so the receiving window can tell this notification apart from others.
const std::uintptr_t did_open_download_dialog = 1;
}  // namespace

void util_global::notify_copydata(std::uint32_t param, std::uint64_t hwnd) {
    namespace pw = platform::window;
    pw::copydata data;
    data.dwData = did_open_download_dialog;
    // param travels in the size field while no data block is attached, so the receiver must read
    // the number from cbData.
    data.cbData = param;
    data.lpData = nullptr;
    int sent = pw::send_message_timeout(static_cast<pw::window_handle>(hwnd), pw::WM_COPYDATA, 0,
                                        reinterpret_cast<std::intptr_t>(&data),
                                        pw::SMTO_NOTIMEOUTIFNOTHUNG | pw::SMTO_ERRORONEXIT,
                                        hung_window_timeout_ms, nullptr);
    // 0 means the send failed, including when the window's thread is hung past 1000 ms or the
    // receiver exits during the call; WYXLOG_FLUSH writes the line to the file at once.
    if (sent == 0) {
        int error = platform::last_error_code();
        WYXLOG_FLUSH("::SendMessageTimeout with handle '%llu' and did '%d' and param '%u' failed <%d: %s>",
                     static_cast<unsigned long long>(hwnd), static_cast<int>(did_open_download_dialog),
                     param, error, wyxcppbase::wyxlog::last_error_text().c_str());
    }
}

}  // namespace wyxproduct
