// Test support of the window layer's tests: Xvfb, the tests' resource script,
// a dialog driven by the test, and xdotool.
#pragma once

#include "platform/window/dialog.h"
#include "platform/window/resources.h"

#include <chrono>
#include <functional>
#include <string>

namespace window_test {

// Template ids of the tests' resource script.
enum : int {
    TEST_DIALOG = 900,      // caption "layer test": edit 1002, button 1005 (default), static
                            // 1011, link 1007, list 1004
    DOWNLOAD_DIALOG = 901,  // the download dialog's template (Chinese texts)
    NESTED_DIALOG = 902,    // caption "layer nested"
    TEST_MENU = 950,        // one popup: command 32773
    TEST_ICON = 128,              // images of 48, 32 and 16 pixels
    TEST_ICON_LARGE_ONLY = 129,   // one image of 48 pixels
};

// Messages of scripted_dialog.
enum : std::uint32_t {
    WM_TEST_WATCHDOG = platform::window::WM_APP + 1,
    WM_TEST_RUN = platform::window::WM_APP + 2,  // lparam: std::function<void()>*
};

const platform::window::resource_script& test_resources();

// A dialog whose set-up and key hook the test gives. It ends itself (result
// -2) when it is still open after the watchdog time.
class scripted_dialog : public platform::window::dialog {
public:
    explicit scripted_dialog(int template_id);
    std::function<void(scripted_dialog&)> init;
    std::function<bool(const platform::window::key_message&)> hook;
    int run(std::chrono::seconds watchdog = std::chrono::seconds(20));

    using dialog::window_proc;

protected:
    bool on_init_dialog() override;
    bool pre_translate_message(const platform::window::key_message& key) override;
};

// From any thread: runs fn on the GUI thread inside window's procedure.
bool run_on_gui(platform::window::window_handle window, const std::function<void()>& fn);

// xdotool: the id of the visible window whose name matches (UTF-8), or empty.
std::string find_window(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Real key press through real focus: windowfocus --sync, then key.
bool press_key(const std::string& window_id, const std::string& key);
bool xdotool(const std::vector<std::string>& args);
// The whole screen as a PNG under the build tree's artifacts/ folder.
bool screenshot(const std::string& name);

}  // namespace window_test
