/*
 * Tests util_global::notify_copydata, which hands a row number to a window as a copy-data message.
 * A scripted_dialog stands in for the receiving window: its WM_COPYDATA handler records what
 * arrives and on which thread, and its script sends from another thread and then closes the
 * dialog. The cases cover three things. The row arrives in cbData, with dwData 1 and no data
 * block. The call waits while the handler keeps a nested dialog open past 1000 ms. A handle of no
 * window fails at once with a log line.
 */
#include "util/util_global.h"

#include "log/wyxlog.h"
#include "platform/window/message.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "window_test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace pw = platform::window;
using window_test::scripted_dialog;
using namespace std::chrono_literals;

namespace {

// The defaults are values the message cannot produce (data 1, wparam 99), so a handler that never
// ran or copied the wrong field fails the checks.
struct arrival {
    std::uintptr_t did = 0;
    std::uint32_t row = 0;
    const void* data = reinterpret_cast<const void*>(1);
    std::uintptr_t wparam = 99;
    bool on_gui_thread = false;
};

std::string log_text() {
    return test_support::read_file(wyxcppbase::wyxlog::get_context()->file_name());
}

}  // namespace

// The entry callback's hand-over: the row travels in cbData, no data block.
TEST(NotifyCopydata, TheRowAndDwDataArriveOnTheWindowsThread) {
    // 0, 7 and the largest 32-bit value show the row arrives unchanged at full width.
    for (std::uint32_t row : {0u, 7u, 0xFFFFFFFFu}) {
        scripted_dialog dlg(window_test::TEST_DIALOG);
        arrival got;
        int arrivals = 0;
        dlg.on_message(pw::WM_COPYDATA, [&](std::uintptr_t wparam, std::intptr_t lparam) {
            const auto* data = reinterpret_cast<const pw::copydata*>(lparam);
            // Recorded inside the handler; is_gui_thread notes whether it ran on the window's own
            // thread.
            got = arrival{data->dwData, data->cbData, data->lpData, wparam, pw::is_gui_thread()};
            ++arrivals;
            return std::intptr_t(0);
        });
        dlg.init = [&](scripted_dialog& self) {
            self.script([&, h = self.handle()] {
                // The hand-over allows the window 1000 ms to begin: start it once the
                // GUI thread has shown the dialog and serves its loop.
                window_test::run_on_gui(h, [] {});
                wyxproduct::util_global::notify_copydata(row, h);
                // Closes the dialog once the hand-over has returned, which ends dlg.run().
                pw::send_message(h, pw::WM_CLOSE, 0, 0);
            });
        };
        dlg.run();
        // Exactly one delivery for each call.
        EXPECT_EQ(arrivals, 1) << row;
        EXPECT_EQ(got.did, 1u) << row;
        EXPECT_EQ(got.row, row);
        EXPECT_EQ(got.data, nullptr) << row;
        EXPECT_EQ(got.wparam, 0u) << row;
        EXPECT_TRUE(got.on_gui_thread) << row;
    }
}

// The download dialog opened inside the message holds the worker past the
// hung-window limit, and that is no failure.
TEST(NotifyCopydata, WaitsForAsLongAsTheHandlersDialogIsOpen) {
    wyxcppbase::wyxlog::init("");
    scripted_dialog dlg(window_test::TEST_DIALOG);
    // Holds the nested dialog's handle while it is open, and goes back to 0 when its run returns.
    std::atomic<pw::window_handle> nested{0};
    dlg.on_message(pw::WM_COPYDATA, [&](std::uintptr_t, std::intptr_t) {
        scripted_dialog download(window_test::NESTED_DIALOG);
        download.init = [&](scripted_dialog& self) { nested = self.handle(); };
        download.run();
        nested = 0;
        return std::intptr_t(0);
    });
    std::atomic<bool> returned_while_open{false};
    std::future<void> worker;
    dlg.init = [&](scripted_dialog& self) {
        pw::window_handle h = self.handle();
        // The send runs on its own thread, so the GUI thread stays free to serve the message loop
        // and the nested dialog.
        worker = std::async(std::launch::async, [h] {
            window_test::run_on_gui(h, [] {});  // the loop serves: the 1000 ms can only time the handler
            wyxproduct::util_global::notify_copydata(3, h);
        });
        self.script([&, h] {
            if (test_support::wait_until([&] { return nested.load() != 0; })) {
                std::this_thread::sleep_for(1500ms);  // past the 1000 ms limit
                // If the worker is not yet ready here, notify_copydata was still waiting while the
                // nested dialog stayed open.
                returned_while_open = worker.wait_for(0s) == std::future_status::ready;
                pw::send_message(nested, pw::WM_CLOSE, 0, 0);
            }
            // Gives the worker up to 10 s to return after the nested dialog closed, before the
            // outer dialog is closed.
            worker.wait_for(10s);
            pw::send_message(h, pw::WM_CLOSE, 0, 0);
        });
    };
    dlg.run();
    EXPECT_EQ(worker.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(returned_while_open);
    // No failure line with this row, so the long wait is not logged as an error.
    EXPECT_EQ(log_text().find("param '3'"), std::string::npos);
}

// A missing window fails at once; the line shows the whole 64-bit handle.
TEST(NotifyCopydata, AHandleOfNoWindowFailsAtOnceWithItsLogLine) {
    wyxcppbase::wyxlog::init("");
    struct failure_case { std::uint64_t hwnd; std::uint32_t row; const char* line; };
    // The all-ones handle shows the log prints the full unsigned 64-bit value,
    // 18446744073709551615, not a shortened one.
    const failure_case cases[] = {
        {0, 5, "::SendMessageTimeout with handle '0' and did '1' and param '5' failed <22: invalid window handle>"},
        {0xFFFFFFFFFFFFFFFFull, 0,
         "::SendMessageTimeout with handle '18446744073709551615' and did '1' and param '0' failed <22: invalid window handle>"},
    };
    for (const failure_case& c : cases) {
        // Run asynchronously with a 10 s bound, so a call that hangs fails the test instead of
        // blocking it.
        auto sent = std::async(std::launch::async, [&] { wyxproduct::util_global::notify_copydata(c.row, c.hwnd); });
        ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
        std::string text = log_text();
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_NE(text.find("util_global::notify_copydata"), std::string::npos);
    }
}
