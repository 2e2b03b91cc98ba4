// Test support of the client's dialog tests: Xvfb with the client's resource script, a
// dialog driven from a second thread, sessions holding a response, xdotool and screenshots.
#pragma once

#include "platform/window/dialog.h"
#include "platform/window/message.h"
#include "wyxsession/wyxsession.h"
#include "wyxsockhttp/wyxsockhttp.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace client_test {

// Runs the std::function<void()>* in lparam inside the dialog's procedure.
constexpr std::uint32_t WM_TEST_RUN = platform::window::WM_APP + 50;

// A dialog of the client that runs what the test sends it on the GUI thread.
template <class Dialog>
class driven : public Dialog {
public:
    driven() {
        this->on_message(WM_TEST_RUN, [](std::uintptr_t, std::intptr_t lparam) {
            (*reinterpret_cast<const std::function<void()>*>(lparam))();
            return 1;
        });
    }
};

// From any thread but the GUI thread: runs fn on the GUI thread in the dialog's procedure.
bool on_gui(const platform::window::dialog& dlg, const std::function<void()>& fn);

// Runs dlg modally on the calling (GUI) thread while script runs on a second thread once
// the window exists; then ends the dialog. The dialog ends itself after the watchdog time.
void drive(platform::window::dialog& dlg, const std::function<void()>& script,
           std::chrono::seconds watchdog = std::chrono::seconds(60));

// A completed session as a callback sees it: error code and the in-memory response body.
class finished_session {
public:
    explicit finished_session(const std::string& body, std::int32_t errcode = 0);
    ~finished_session();
    wyxcppnet::wyxsession* get() { return &m_session; }

private:
    boost::asio::io_context m_io;
    std::unique_ptr<wyxcppnet::wyxsockhttp> m_sock;
    wyxcppnet::wyxsession m_session;
};

// Puts a recording xdg-open first on PATH for its life: each start appends its arguments,
// one a line, to a file.
class url_recorder {
public:
    url_recorder();
    ~url_recorder();
    bool ready() const { return m_ready; }
    // The recorded lines once at least count are there (waits a bounded time).
    std::vector<std::string> wait_lines(std::size_t count);

private:
    std::string m_dir;
    std::string m_old_path;
    bool m_had_path = false;
    bool m_ready = false;
};

// xdotool: the id of a visible window whose name matches the pattern (UTF-8), or empty.
std::string find_window(const std::string& pattern, std::chrono::milliseconds timeout = std::chrono::seconds(10));
bool press_key(const std::string& window_id, const std::string& key);
// Moves the mouse pointer into the window (a popup menu opens at the pointer).
bool xdotool_mousemove_into(const std::string& window_id);
// Keys to whatever has the focus now (an open popup menu), 150 ms apart.
bool type_keys(const std::vector<std::string>& keys);
// The whole screen as artifacts/<name>.png under the test's working directory (the build tree).
bool screenshot(const std::string& name);

// Programs built with CLIENT_TEST_OWN_NETWORK run in a network namespace of their own
// (loopback only, port 80 free); empty when that worked, else why not (the tests skip).
const std::string& own_network_error();

// GBK text as UTF-8, for xdotool patterns.
std::string utf8(const std::string& gbk);

}  // namespace client_test
