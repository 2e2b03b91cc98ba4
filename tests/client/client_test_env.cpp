/*
 * Supplies the helpers the dialog tests share and the test program's entry point. drive runs a
 * dialog modally on the GUI thread while a script runs on a second thread. The script reaches the
 * GUI thread through on_gui, whose WM_TEST_RUN message the driven template answers, and acts on
 * the X server from outside through xdotool and import. finished_session, url_recorder and utf8
 * build inputs and capture outputs. main starts a private X server and the window layer before any
 * test runs.
 */
#include "client_test_env.h"

#include "client/resource_script.h"
#include "platform/window/app.h"
#include "support/net_namespace.h"
#include "support/run_command.h"
#include "support/wait_until.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace pw = platform::window;

namespace client_test {

// The driven handler returns 1 after calling fn, so true means fn ran in the dialog's procedure;
// fn travels by address, which is only valid because the caller waits for that result.
bool on_gui(const pw::dialog& dlg, const std::function<void()>& fn) {
    return pw::send_message(dlg.handle(), WM_TEST_RUN, 0, reinterpret_cast<std::intptr_t>(&fn)) == 1;
}

void drive(pw::dialog& dlg, const std::function<void()>& script, std::chrono::seconds watchdog) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread driver([&] {
        // Polls every 10 ms for up to 20 s; if the window never appears, a failure is recorded and
        // ending the dialog is left to the guard.
        bool shown = test_support::wait_until([&] { return dlg.handle() != 0; }, std::chrono::seconds(20),
                                              std::chrono::milliseconds(10));
        if (!shown) {
            ADD_FAILURE() << "the dialog did not open";
            return;
        }
        script();
        // Ends the dialog with 0 once the script returns, through the GUI thread.
        on_gui(dlg, [&] { dlg.end_dialog(0); });
    });
    // Ends a dialog that is still open after the watchdog time with -2, so a hung script or an
    // unanswered box fails the test instead of blocking the run.
    std::thread guard([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended.wait_for(lock, watchdog, [&] { return done; })) {
            // Released before the blocking send so that the GUI thread, once do_modal returns, can
            // take the lock to set done.
            lock.unlock();
            ADD_FAILURE() << "dialog still open after the watchdog time";
            on_gui(dlg, [&] { dlg.end_dialog(-2); });
        }
    });
    // Blocks until one of the two threads ends the dialog; both capture locals by reference, so
    // both are joined before returning.
    dlg.do_modal();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    ended.notify_all();
    guard.join();
    driver.join();
}

// m_io is declared first, so it exists before the socket that is built on it; the session only
// borrows the socket through a raw pointer.
finished_session::finished_session(const std::string& body, std::int32_t errcode)
    : m_sock(new wyxcppnet::wyxsockhttp(m_io)) {
    m_sock->response().body() = body;
    m_session.m_sock = m_sock.get();
    m_session.errcode = errcode;
}

// Clears the borrowed pointer before the members are destroyed (m_session, then m_sock, then
// m_io), leaving the socket to m_sock alone.
finished_session::~finished_session() { m_session.m_sock = nullptr; }

url_recorder::url_recorder() {
    // mkdtemp replaces the six X's; on failure m_dir stays empty, m_ready stays false and PATH is
    // untouched.
    char pattern[] = "/tmp/varnex-xdg-open-XXXXXX";
    if (!mkdtemp(pattern)) return;
    m_dir = pattern;
    std::string script = m_dir + "/xdg-open";
    if (FILE* f = std::fopen(script.c_str(), "w")) {
        // %% becomes a literal %s for the shell's printf, while %s takes the directory, so each
        // argument is written as one line of args.
        std::fprintf(f, "#!/bin/sh\nfor a in \"$@\"; do printf '%%s\\n' \"$a\" >> '%s/args'; done\n", m_dir.c_str());
        std::fclose(f);
        chmod(script.c_str(), 0755);
        const char* path = std::getenv("PATH");
        // Records whether PATH was set at all, so the destructor can tell an unset PATH from an
        // empty one.
        m_had_path = path != nullptr;
        if (path) m_old_path = path;
        setenv("PATH", (m_dir + ":" + m_old_path).c_str(), 1);
        m_ready = true;
    }
}

url_recorder::~url_recorder() {
    // PATH is restored only when the constructor changed it; the directory and its recorded file
    // are removed either way.
    if (m_ready) {
        if (m_had_path) setenv("PATH", m_old_path.c_str(), 1);
        else unsetenv("PATH");
    }
    if (!m_dir.empty()) test_support::run_command({"rm", "-rf", m_dir}, {std::chrono::seconds(10), "", {}});
}

std::vector<std::string> url_recorder::wait_lines(std::size_t count) {
    std::vector<std::string> lines;
    test_support::wait_until(
        [&] {
            // The whole file is read again on each poll; a last line without its newline is not
            // counted, so "a\nb" gives {"a"}.
            lines.clear();
            std::FILE* f = std::fopen((m_dir + "/args").c_str(), "r");
            if (!f) return false;
            std::string line;
            for (int c; (c = std::fgetc(f)) != EOF;) {
                if (c == '\n') {
                    lines.push_back(line);
                    line.clear();
                } else {
                    line += static_cast<char>(c);
                }
            }
            std::fclose(f);
            return lines.size() >= count;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
    // After the 10 s limit, the lines read so far are returned, which may be fewer than count.
    return lines;
}

std::string find_window(const std::string& pattern, std::chrono::milliseconds timeout) {
    std::string id;
    test_support::wait_until(
        [&] {
            auto result = test_support::run_command({"xdotool", "search", "--onlyvisible", "--name", pattern},
                                                    {std::chrono::seconds(5), "", {}});
            // When several windows match, the first id listed is kept.
            if (result.ok() && !result.out.empty()) id = result.out.substr(0, result.out.find('\n'));
            return !id.empty();
        },
        timeout, std::chrono::milliseconds(50));
    return id;
}

bool press_key(const std::string& window_id, const std::string& key) {
    return !window_id.empty() &&
           test_support::run_command({"xdotool", "windowfocus", "--sync", window_id, "key", key},
                                     {std::chrono::seconds(10), "", {}})
               .ok();
}

bool xdotool_mousemove_into(const std::string& window_id) {
    return !window_id.empty() &&
           test_support::run_command({"xdotool", "mousemove", "--window", window_id, "200", "350"},
                                     {std::chrono::seconds(10), "", {}})
               .ok();
}

bool type_keys(const std::vector<std::string>& keys) {
    std::vector<std::string> argv = {"xdotool", "key", "--delay", "150"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return test_support::run_command(argv, {std::chrono::seconds(10), "", {}}).ok();
}

bool screenshot(const std::string& name) {
    // The result is ignored, so an existing directory does not stop the shot.
    mkdir("artifacts", 0755);
    return test_support::run_command({"import", "-window", "root", "artifacts/" + name + ".png"},
                                     {std::chrono::seconds(20), "", {}})
        .ok();
}

namespace {
// Keeps this text unless main, in a CLIENT_TEST_OWN_NETWORK build, replaces it.
std::string g_own_network_error = "not built with a network namespace of its own";
}

const std::string& own_network_error() { return g_own_network_error; }

std::string utf8(const std::string& gbk) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    // A two-byte GBK character becomes three UTF-8 bytes, so 4 bytes in give 6 out, within the
    // 12-byte buffer.
    std::vector<char> out(gbk.size() * 2 + 4);
    char* in = const_cast<char*>(gbk.data());
    size_t in_left = gbk.size();
    char* to = out.data();
    size_t out_left = out.size();
    size_t done = iconv(cd, &in, &in_left, &to, &out_left);
    iconv_close(cd);
    // A failed conversion returns an empty string, which is the same result empty input gives.
    if (done == static_cast<size_t>(-1)) return std::string();
    return std::string(out.data(), to);
}

}  // namespace client_test

// Every test runs on the GUI thread of a private X server, with the client's resources.
int main(int argc, char** argv) {
    // Runs first so that gtest's own flags are stripped from argv before run_app sees it.
    testing::InitGoogleTest(&argc, argv);
#ifdef CLIENT_TEST_OWN_NETWORK
    // Before any thread starts, Xvfb included, so the X server shares the namespace.
    std::string network_error;
    if (test_support::enter_new_net_namespace(&network_error))
        client_test::g_own_network_error.clear();
    else
        client_test::g_own_network_error = network_error;
#endif
    test_support::xvfb server;
    std::string error;
    // The X server must be up before the window layer starts; if it fails, the program exits with
    // 1.
    if (!server.start(&error)) {
        std::fprintf(stderr, "Xvfb did not start: %s\n", error.c_str());
        return 1;
    }
    // Resources are set before load_string reads the title from them.
    pw::set_resources(&varnex_client_resources());
    pw::app_settings settings;
    settings.app_name = "varnex.client.dialog.test";
    settings.vendor_name = "Local AppWizard-Generated Applications";
    settings.title = pw::load_string(57344);
    // The tests run inside run_app's callback on the GUI thread, and their result becomes the exit
    // code.
    return pw::run_app(argc, argv, settings, [] { return RUN_ALL_TESTS(); });
}
