/*
 * Sets up the window layer's tests. It builds the resource script the tests' dialogs, menu, icons
 * and string come from, and starts Xvfb before the app runs every test. scripted_dialog drives a
 * modal dialog from the test: init runs on the GUI thread once the window exists, script() starts
 * worker threads, and WM_TEST_RUN lets a worker run code on the GUI thread. run() adds a watchdog
 * thread. After the dialog ends, run() keeps answering sends until every script has returned. The
 * xdotool helpers find windows and press keys or click through a real X server.
 */
#include "window_test_env.h"

#include "platform/window/app.h"
#include "platform/window/gbk.h"
#include "platform/window/message.h"
#include "platform/window/window_types.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace pw = platform::window;

// The client's icon, compiled in (window_embed_file).
extern const unsigned char varnex_48[], varnex_32[], varnex_16[];
extern const std::size_t varnex_48_size, varnex_32_size, varnex_16_size;

namespace window_test {

namespace {

// Control entries give id, kind, text, position, size and style flags; an id of -1 marks a control
// the code never looks up.
pw::resource_script make_resources() {
    pw::resource_script script;
    script.icons.push_back({TEST_ICON,
                            {{varnex_48, varnex_48_size}, {varnex_32, varnex_32_size}, {varnex_16, varnex_16_size}}});
    script.icons.push_back({TEST_ICON_LARGE_ONLY, {{varnex_48, varnex_48_size}}});
    script.dialogs.push_back(
        {TEST_DIALOG, "layer test", 320, 200, 0,
         {{1002, pw::control_kind::edit, "", 10, 10, 150, 14, pw::CS_BORDER | pw::CS_TABSTOP},
          {1005, pw::control_kind::push_button, "搜索软件", 170, 10, 60, 14,
           pw::CS_TABSTOP | pw::CS_DEFAULT_BUTTON},
          {1009, pw::control_kind::push_button, "关于...", 240, 10, 60, 14, pw::CS_TABSTOP},
          {1011, pw::control_kind::static_text, "软件名称：", 10, 30, 300, 10, 0},
          {1012, pw::control_kind::static_text, "", 10, 42, 300, 10, pw::CS_NOPREFIX},
          {1007, pw::control_kind::hyperlink, "当前已经是最新版本！", 10, 56, 180, 14, pw::CS_NOPREFIX},
          {1006, pw::control_kind::hyperlink, "http://www.varnex.example/", 200, 56, 110, 14, 0},
          {1004, pw::control_kind::list_view, "", 10, 76, 300, 110,
           pw::CS_SINGLE_SELECTION | pw::CS_BORDER | pw::CS_TABSTOP}}});
    script.dialogs.push_back(
        {DOWNLOAD_DIALOG, "开源软件下载", 527, 333, 0,
         {{-1, pw::control_kind::group_box, "基本信息", 7, 7, 513, 107},
          {1011, pw::control_kind::static_text, "软件名称：", 25, 25, 478, 80, pw::CS_MULTILINE},
          {1023, pw::control_kind::push_button, "关闭", 470, 312, 50, 14, pw::CS_TABSTOP},
          {1024, pw::control_kind::list_view, "", 14, 144, 499, 156,
           pw::CS_SINGLE_SELECTION | pw::CS_BORDER | pw::CS_TABSTOP},
          {1027, pw::control_kind::group_box, "下载信息（鼠标右键菜单进行下载）", 7, 124, 513, 182},
          {-1, pw::control_kind::icon, "", 490, 10, 20, 20, 0, "", TEST_ICON}}});
    script.dialogs.push_back({NESTED_DIALOG, "layer nested", 120, 60, 0,
                              {{1023, pw::control_kind::push_button, "关闭", 35, 40, 50, 14, 0}}});
    script.menus.push_back({TEST_MENU, {{"下载列表右键菜单", {{32773, "点击下载", 0}}}}});
    script.strings.push_back({101, "&About varnex.client..."});
    return script;
}

}  // namespace

// Built on the first call only; a function-local static is initialised once even across threads.
const pw::resource_script& test_resources() {
    static const pw::resource_script script = make_resources();
    return script;
}

scripted_dialog::scripted_dialog(int template_id) : dialog(template_id) {
    // The watchdog's way out: the dialog ends with -2, a result no test expects.
    on_message(WM_TEST_WATCHDOG, [this](std::uintptr_t, std::intptr_t) {
        end_dialog(-2);
        return 0;
    });
    // lparam is the address of a std::function owned by the sender, which stays blocked while it
    // runs. The answer 1 lets run_on_gui tell a run call from a failed send.
    on_message(WM_TEST_RUN, [](std::uintptr_t, std::intptr_t lparam) {
        (*reinterpret_cast<const std::function<void()>*>(lparam))();
        return 1;
    });
}

// The base set-up runs first, so init finds the controls made from the template.
bool scripted_dialog::on_init_dialog() {
    dialog::on_init_dialog();
    if (init) init(*this);
    return true;
}

bool scripted_dialog::pre_translate_message(const pw::key_message& key) {
    return hook ? hook(key) : false;
}

// init is wrapped so the watchdog starts once the window has a handle, before the test's own init
// runs.
int scripted_dialog::run(std::chrono::seconds watchdog) {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::thread guard;
    auto previous_init = init;
    init = [&](scripted_dialog& self) {
        pw::window_handle h = self.handle();
        guard = std::thread([&, h] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!done_changed.wait_for(lock, watchdog, [&] { return done; })) {
                // The lock is dropped before the send. The GUI thread takes the same mutex after
                // do_modal, so holding it while the send waits on that thread could leave both
                // waiting.
                lock.unlock();
                ADD_FAILURE() << "dialog still open after the watchdog time";
                pw::send_message(h, WM_TEST_WATCHDOG, 0, 0);
            }
        });
        if (previous_init) previous_init(self);
    };
    int result = do_modal();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    done_changed.notify_all();
    // The guard is never started if do_modal returns before init runs, so it is joined only when
    // it exists.
    if (guard.joinable()) guard.join();
    finish_scripts();
    // The test's init is put back, so a second run() does not wrap the wrapper.
    init = previous_init;
    return result;
}

// Scripts started without a later run() are still waited for before the dialog goes.
scripted_dialog::~scripted_dialog() { finish_scripts(); }

void scripted_dialog::script(std::function<void()> fn) {
    // Shared with the thread, so finish_scripts sees the end even while the thread is still being
    // joined.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([fn = std::move(fn), done] {
        fn();
        *done = true;
    });
    scripts_.push_back({std::move(thread), done});
}

void scripted_dialog::finish_scripts() {
    // A script may be sending to the GUI thread right now (a send queued just before the
    // dialog ended): keep answering, so that it can finish.
    for (running_script& s : scripts_) {
        // Pending events are processed every 2 ms, so a script blocked in a send to this thread
        // can finish before it is joined.
        while (!*s.done) {
            if (wxTheApp) wxTheApp->ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        s.thread.join();
    }
    scripts_.clear();
}

bool run_on_gui(pw::window_handle window, const std::function<void()>& fn) {
    // Passing the local fn's address is enough, because send_message does not return before the
    // handler has run it.
    return pw::send_message(window, WM_TEST_RUN, 0, reinterpret_cast<std::intptr_t>(&fn)) == 1;
}

std::string caption_of_its_own(pw::dialog& d) {
    // The counter spans the whole process, so captions read "layer test #1", "#2" and so on. The
    // pattern is anchored as "^layer test #1$".
    static int count = 0;
    std::string caption = d.window_text() + " #" + std::to_string(++count);
    d.set_window_text(caption);
    // The window text is GBK, while xdotool matches UTF-8.
    return "^" + pw::gbk_to_utf8(caption) + "$";
}

bool menu_takes_keys(pw::window_handle dialog) {
    // Twice: the second also lets the menu be drawn, for a screenshot.
    return run_on_gui(dialog, [] {}) && run_on_gui(dialog, [] {});
}

std::string find_window(const std::string& name, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // At least one search is made even with a zero timeout. Each search is capped at 5 s, with 50
    // ms between tries.
    do {
        auto result = test_support::run_command({"xdotool", "search", "--onlyvisible", "--name", name},
                                                {std::chrono::seconds(5), "", {}});
        if (result.ok() && !result.out.empty()) {
            // Several windows may match; the first line of output is taken.
            std::string id = result.out.substr(0, result.out.find('\n'));
            return id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::string();
}

bool xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::run_command(argv, {std::chrono::seconds(10), "", {}}).ok();
}

bool press_key(const std::string& window_id, const std::string& key) {
    // An empty id from a failed find_window is refused without running xdotool.
    return !window_id.empty() && xdotool({"windowfocus", "--sync", window_id, "key", key});
}

bool screenshot(const std::string& name) {
    // mkdir's failure when the folder already exists is ignored.
    mkdir("artifacts", 0755);
    // The import command captures the root window, so open menus are in the picture.
    return test_support::run_command({"import", "-window", "root", "artifacts/" + name + ".png"},
                                     {std::chrono::seconds(20), "", {}})
        .ok();
}

}  // namespace window_test

// Every test of these programs runs on the GUI thread of a private X server.
int main(int argc, char** argv) {
    // Test flags are taken out of argv before the rest of the command line reaches the app.
    testing::InitGoogleTest(&argc, argv);
    test_support::xvfb server;
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "Xvfb did not start: %s\n", error.c_str());
        return 1;
    }
    // The resources must be set before any dialog or menu is loaded from a template id.
    pw::set_resources(&window_test::test_resources());
    pw::app_settings settings;
    settings.app_name = "varnex.layer.test";
    settings.vendor_name = "Local AppWizard-Generated Applications";
    settings.title = "Quenlo客户端";
    // The tests run inside the app's run, as the callback, so that they are on the GUI thread.
    return pw::run_app(argc, argv, settings, [] { return RUN_ALL_TESTS(); });
}
