// Public: handing a small command from a framework thread to a window of the
// user interface, by WM_COPYDATA.
#pragma once

#include <cstdint>

namespace wyxproduct {

class util_global {
public:
    // Sends WM_COPYDATA (dwData 1, cbData param, no data block) to the window
    // hwnd and waits until its thread has handled it, for as long as the
    // handler runs; gives up after 1000 ms only while the window's thread
    // does not begin handling, and at once when the handle names no window
    // or the window's thread has ended its loop. A failure is logged and
    // flushed; the caller learns nothing of the outcome.
    static void notify_copydata(std::uint32_t param, std::uint64_t hwnd);
};

}  // namespace wyxproduct
