#include "platform/window/message.h"

#include "platform/os/last_error.h"
#include "platform/window/control.h"
#include "platform/window/gui_thread.h"
#include "support/wait_until.h"
#include "window_test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

namespace pw = platform::window;
using window_test::scripted_dialog;
using namespace std::chrono_literals;

namespace {

const std::uint32_t WM_PROBE = pw::WM_USER + 7;

struct send_outcome {
    std::intptr_t result = 0;
    int ok = 0;
    int error = 0;
};

// A send from a thread of its own, as a framework worker makes it.
std::future<send_outcome> send_from_worker(pw::window_handle h, std::uint32_t message, std::intptr_t lparam,
                                           long timeout_ms = -1) {
    return std::async(std::launch::async, [=] {
        send_outcome out;
        if (timeout_ms < 0) {
            out.result = pw::send_message(h, message, 0, lparam);
            out.ok = out.result != 0;
        } else {
            out.ok = pw::send_message_timeout(h, message, 0, lparam,
                                              pw::SMTO_NOTIMEOUTIFNOTHUNG | pw::SMTO_ERRORONEXIT,
                                              static_cast<unsigned>(timeout_ms), &out.result);
        }
        out.error = platform::last_error_code();
        return out;
    });
}

}  // namespace

TEST(Send, OnTheGuiThreadRunsAtOnce) {
    scripted_dialog dlg(window_test::TEST_DIALOG);
    int runs = 0;
    dlg.on_message(WM_PROBE, [&](std::uintptr_t w, std::intptr_t l) {
        ++runs;
        return static_cast<std::intptr_t>(w + l);
    });
    dlg.init = [&](scripted_dialog& self) {
        EXPECT_EQ(pw::send_message(self.handle(), WM_PROBE, 40, 2), 42);
        EXPECT_EQ(runs, 1);  // ran before the send returned
        self.end_dialog(pw::IDOK);
    };
    EXPECT_EQ(dlg.run(), pw::IDOK);
}

TEST(Send, FromAnotherThreadRunsOnTheGuiThreadAndWaitsForTheHandler) {
    scripted_dialog dlg(window_test::TEST_DIALOG);
    std::thread::id handler_thread;
    std::atomic<bool> handler_returned{false};
    // Each sender gets the handler's own result: it waited for the handler to return.
    dlg.on_message(WM_PROBE, [&](std::uintptr_t, std::intptr_t l) {
        handler_thread = std::this_thread::get_id();
        handler_returned = true;
        return l * 2;
    });
    std::future<send_outcome> plain, timed;
    dlg.init = [&](scripted_dialog& self) {
        plain = send_from_worker(self.handle(), WM_PROBE, 21);
        timed = send_from_worker(self.handle(), WM_PROBE, 50, 60000);
        self.script([&, h = self.handle()] {
            plain.wait_for(10s);
            timed.wait_for(10s);
            pw::send_message(h, pw::WM_CLOSE, 0, 0);
        });
    };
    dlg.run();
    ASSERT_EQ(plain.wait_for(10s), std::future_status::ready);
    send_outcome a = plain.get(), b = timed.get();
    EXPECT_TRUE(handler_returned);
    EXPECT_EQ(handler_thread, std::this_thread::get_id());
    EXPECT_EQ(a.result, 42);
    EXPECT_EQ(b.ok, 1);
    EXPECT_EQ(b.result, 100);
}

TEST(SendTimeout, FailsAtOnceForAHandleThatNamesNoWindow) {
    pw::window_handle gone = 0;
    {
        scripted_dialog dlg(window_test::NESTED_DIALOG);
        dlg.init = [&](scripted_dialog& self) {
            gone = self.handle();
            self.end_dialog(pw::IDOK);
        };
        dlg.run();
    }
    ASSERT_NE(gone, 0u);
    // No window, a never issued handle, a destroyed dialog's handle.
    for (pw::window_handle h : {pw::window_handle(0), pw::window_handle(0xFFFFFFFFFFFFFFFFull), gone}) {
        send_outcome out = send_from_worker(h, WM_PROBE, 1, 60000).get();
        EXPECT_EQ(out.ok, 0) << h;
        EXPECT_EQ(out.error, EINVAL) << h;
    }
}

TEST(SendTimeout, FailsWhenTheGuiThreadDoesNotBeginInTimeAndNeverRunsLater) {
    scripted_dialog dlg(window_test::TEST_DIALOG);
    int probe_runs = 0;
    dlg.on_message(WM_PROBE, [&](std::uintptr_t, std::intptr_t) { return ++probe_runs; });
    std::future<send_outcome> hung;
    dlg.init = [&](scripted_dialog& self) {
        // The GUI thread is busy here (a hung window) until the sender gave up.
        hung = send_from_worker(self.handle(), WM_PROBE, 0, 100);
        EXPECT_EQ(hung.wait_for(10s), std::future_status::ready);
        // A later send is handled once the loop runs; the withdrawn one never is.
        self.script([h = self.handle()] {
            pw::send_message(h, WM_PROBE + 1, 0, 0);
            pw::send_message(h, pw::WM_CLOSE, 0, 0);
        });
    };
    int later_runs = 0;
    dlg.on_message(WM_PROBE + 1, [&](std::uintptr_t, std::intptr_t) { return ++later_runs; });
    dlg.run();
    send_outcome out = hung.get();
    EXPECT_EQ(out.ok, 0);
    EXPECT_EQ(out.error, ETIMEDOUT);
    EXPECT_EQ(later_runs, 1);
    EXPECT_EQ(probe_runs, 0);
}

TEST(SendTimeout, RefusesTheFormThatWouldAbandonARunningHandler) {
    EXPECT_EQ(pw::send_message_timeout(0x10010, WM_PROBE, 0, 0, pw::SMTO_ERRORONEXIT, 10, nullptr), 0);
    EXPECT_EQ(platform::last_error_code(), EINVAL);
}

// The download dialog opened inside WM_COPYDATA: the sender waits, past its
// timeout, for as long as the nested dialog is open, while the nested loop
// goes on serving other threads' sends.
TEST(SendTimeout, AHandlerRunningANestedModalDialogKeepsTheSenderBlocked) {
    scripted_dialog main_dlg(window_test::TEST_DIALOG);
    std::atomic<pw::window_handle> nested_handle{0};
    std::atomic<bool> nested_closed{false};
    main_dlg.on_message(pw::WM_COPYDATA, [&](std::uintptr_t, std::intptr_t) {
        scripted_dialog nested(window_test::NESTED_DIALOG);
        nested.init = [&](scripted_dialog& self) { nested_handle = self.handle(); };
        nested.run();
        nested_closed = true;
        return 0;
    });
    int probes_in_nested_loop = 0;
    main_dlg.on_message(WM_PROBE, [&](std::uintptr_t, std::intptr_t) { return ++probes_in_nested_loop; });
    std::future<send_outcome> copydata;
    std::atomic<bool> still_blocked_after_timeout{false};
    main_dlg.init = [&](scripted_dialog& self) {
        pw::window_handle h = self.handle();
        self.script([&, h] {
            // A send the GUI thread does not begin within its 100 ms (a loaded machine)
            // fails and is withdrawn, as it should; only a begun one shows what is tested
            // here, so the send is made again until one is begun.
            for (int attempt = 0; attempt < 100 && nested_handle.load() == 0; ++attempt) {
                std::future<send_outcome> send = send_from_worker(h, pw::WM_COPYDATA, 0, 100);
                test_support::wait_until(
                    [&] { return nested_handle.load() != 0 || send.wait_for(0s) == std::future_status::ready; },
                    60s);
                if (nested_handle.load() != 0) {
                    copydata = std::move(send);
                    break;
                }
                EXPECT_EQ(send.get().error, ETIMEDOUT) << "a send not begun fails for its timeout alone";
            }
            if (nested_handle.load() == 0) return;
            // Another worker's send is served by the nested loop.
            EXPECT_EQ(pw::send_message(h, WM_PROBE, 0, 0), 1);
            // Past three times the sender's timeout (the property is about that time): a
            // correct send is still blocked however long this takes.
            std::this_thread::sleep_for(300ms);
            still_blocked_after_timeout = copydata.wait_for(0s) == std::future_status::timeout;
            pw::send_message(nested_handle, pw::WM_CLOSE, 0, 0);
            copydata.wait_for(10s);
            pw::send_message(h, pw::WM_CLOSE, 0, 0);
        });
    };
    main_dlg.run();
    ASSERT_TRUE(copydata.valid()) << "no send was begun";
    ASSERT_EQ(copydata.wait_for(10s), std::future_status::ready);
    send_outcome out = copydata.get();
    EXPECT_TRUE(still_blocked_after_timeout);
    EXPECT_TRUE(nested_closed);
    EXPECT_EQ(out.ok, 1);
    EXPECT_EQ(probes_in_nested_loop, 1);
}

// The main window's end fails what waits for the GUI and everything after.
TEST(Send, AfterTheMainWindowEndedEveryPendingAndNewSendFailsAtOnce) {
    scripted_dialog main_dlg(window_test::TEST_DIALOG);
    pw::dialog::set_main_window(&main_dlg);
    int probe_runs = 0;
    main_dlg.on_message(WM_PROBE, [&](std::uintptr_t, std::intptr_t) { return ++probe_runs; });
    std::future<send_outcome> pending_plain, pending_timed, after_end;
    main_dlg.on_message(pw::WM_CLOSE, [&](std::uintptr_t, std::intptr_t) {
        pw::window_handle h = main_dlg.handle();
        pending_plain = send_from_worker(h, WM_PROBE, 0);
        pending_timed = send_from_worker(h, WM_PROBE, 0, 60000);
        EXPECT_TRUE(test_support::wait_until([] { return pw::queued_sends() == 2; }, window_test::k_gui_wait));
        main_dlg.end_dialog(pw::IDOK);
        // The window still exists, but the GUI has ended: no waiting.
        after_end = send_from_worker(h, WM_PROBE, 0, 60000);
        EXPECT_EQ(after_end.wait_for(10s), std::future_status::ready);
        // A control changed from a worker goes through the same send.
        pw::control edit;
        EXPECT_TRUE(main_dlg.bind(1002, edit));
        auto set_text = std::async(std::launch::async, [&] { return edit.set_text("x"); });
        EXPECT_EQ(set_text.wait_for(10s), std::future_status::ready);
        if (set_text.wait_for(0s) == std::future_status::ready) {
            EXPECT_EQ(set_text.get(), -1);
        }
        return 0;
    });
    main_dlg.init = [&](scripted_dialog& self) {
        self.script([h = self.handle()] { pw::send_message(h, pw::WM_CLOSE, 0, 0); });
    };
    main_dlg.run();
    pw::dialog::set_main_window(nullptr);
    for (auto* f : {&pending_plain, &pending_timed, &after_end}) {
        ASSERT_EQ(f->wait_for(10s), std::future_status::ready);
        send_outcome out = f->get();
        EXPECT_EQ(out.ok, 0);
        EXPECT_EQ(out.error, ESHUTDOWN);
    }
    EXPECT_EQ(probe_runs, 0);
}
