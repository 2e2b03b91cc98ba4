// Test support of the window layer's tests: Xvfb, the tests' resource script,
// a dialog driven by the test, and xdotool.
#pragma once

#include "platform/window/dialog.h"
#include "platform/window/resources.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace window_test {

// Template ids of the tests' resource script.
enum : int {
    TEST_DIALOG = 900,      // caption "layer test": edit 1002, button 1005 (default), button
                            // 1009, statics 1011 and 1012, links 1007 and 1006, list 1004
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

// How long a test waits for what the GUI does after a real key or click: far more than a
// loaded machine takes, so that only a fault runs into it.
constexpr std::chrono::seconds k_gui_wait{60};

// A dialog whose set-up and key hook the test gives. It ends itself (result
// -2) when it is still open after the watchdog time.
class scripted_dialog : public platform::window::dialog {
public:
    explicit scripted_dialog(int template_id);
    std::function<void(scripted_dialog&)> init;
    std::function<bool(const platform::window::key_message&)> hook;
    int run(std::chrono::seconds watchdog = std::chrono::seconds(60));
    ~scripted_dialog() override;

    // Starts fn on a thread of its own: the test's hands on the shown dialog. run() waits
    // for every script once the dialog has ended (answering sends meanwhile), so a script
    // never outlives the test's locals it uses. GUI thread (from init).
    void script(std::function<void()> fn);

    using dialog::window_proc;

protected:
    bool on_init_dialog() override;
    bool pre_translate_message(const platform::window::key_message& key) override;

private:
    void finish_scripts();

    struct running_script {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<running_script> scripts_;
};

// From any thread: runs fn on the GUI thread inside window's procedure.
bool run_on_gui(platform::window::window_handle window, const std::function<void()>& fn);

// Gives the shown dialog a caption of its own ("<caption> #<n>") and answers the pattern
// (UTF-8, for find_window) that finds its window, so that the window of an earlier case, still going, never does.
// GUI thread (from init).
std::string caption_of_its_own(platform::window::dialog& d);

// After a popup menu of the dialog has opened: once the GUI thread runs the menu's loop
// (one round trip), the menu holds the keyboard, so keys pressed now reach it.
bool menu_takes_keys(platform::window::window_handle dialog);

// xdotool: the id of the visible window whose name matches (UTF-8), or empty.
std::string find_window(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Real key press through real focus: windowfocus --sync, then key.
bool press_key(const std::string& window_id, const std::string& key);
bool xdotool(const std::vector<std::string>& args);
// The whole screen as a PNG under the build tree's artifacts/ folder.
bool screenshot(const std::string& name);

}  // namespace window_test
