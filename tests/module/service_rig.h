// Internal test helper of the module tests: requests through the client's own
// service (started by service_start.h), servers that answer them, and the
// lines they leave in the process's log.
#pragma once

#include "lib/log/log_capture.h"
#include "log/wyxlog.h"
#include "module/service_start.h"
#include "support/fault_server.h"
#include "support/run_command.h"
#include "support/wait_until.h"
#include "wyxnetsrv/wyxnetsrv.h"
#include "wyxsession/wyxsession.h"
#include "wyxsockhttp/wyxsockhttp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace module_test {

// What a request's on_release saw.
struct request_outcome {
    int errcode = 1;  // 1: the callback has not run
    std::string errstr;
    unsigned status = 0;
    std::string body;        // in-memory response
    std::string local_path;  // the session's url at the end (file downloads)
};

inline void stop_service() { wyxcppnet::wyxnetsrv::destroy(); }

// A server of the test's own that answers every request with response, then
// ends the connection as end says; null, after a test failure that says
// why, when it cannot start.
inline std::unique_ptr<test_support::fault_server> answering_server(
    const std::string& response,
    test_support::fault_script::ending end = test_support::fault_script::ending::close) {
    test_support::fault_script script;
    script.response = response;
    script.end = end;
    auto server = std::make_unique<test_support::fault_server>(script);
    std::string error;
    if (!server->start(&error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    return server;
}

// Runs one request of bsid through the service and waits, bounded, for its
// on_release. False when the request was refused or did not complete in time.
inline bool run_request(const std::string& host, std::uint16_t port, const std::string& bsid,
                        bool ssl, const std::string& url, request_outcome* out,
                        std::chrono::seconds timeout = std::chrono::seconds(90)) {
    struct shared {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        request_outcome outcome;
    };
    auto state = std::make_shared<shared>();
    auto on_release = [state](wyxcppnet::wyxsession*, wyxcppnet::wyxsession* session) {
        request_outcome seen;
        seen.errcode = session->errcode;
        seen.errstr = session->errstr;
        seen.local_path = session->url;
        auto* sock = static_cast<wyxcppnet::wyxsockhttp*>(session->sock());
        if (sock != nullptr) {
            if (sock->response_to_file == 1) {
                seen.status = sock->response_file().get().result_int();
            } else {
                seen.status = sock->response().result_int();
                seen.body = sock->response().body();
            }
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        state->outcome = seen;
        state->done = true;
        state->done_cv.notify_all();
    };
    wyxcppnet::wyxsession* session = wyxcppnet::wyxnetsrv::create_async_request(
        host, port, "nsid.mng.http", bsid, ssl, url, 0, 0, nullptr, false, false,
        wyxcppnet::session_callback(), wyxcppnet::session_callback(), on_release);
    if (session == nullptr)
        return false;
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->done_cv.wait_for(lock, timeout, [&] { return state->done; }))
        return false;
    *out = state->outcome;
    return true;
}

// The process's log file as text lines, read back with wyxlogcat after the
// pending lines of the shared logger were written.
inline std::string log_text() {
    wyxcppbase::g_log_default.flush();
    const test_support::command_result read =
        test_support::run_command({WYXLOGCAT_PATH, wyxcppbase::wyxlog::default_file_name()});
    return read.out;
}

// The log's lines in order (pid lines and block ends left out).
inline std::vector<varnex_test::log_entry> log_lines() { return varnex_test::log_entries(log_text()); }

// True once the log holds count consecutive lines, the i-th of which
// matches(i, line) accepts: one session's lines are written together when
// the session is recycled, just after its callbacks ran.
template <typename Matches>
bool log_shows_run(std::size_t count, Matches matches) {
    return test_support::wait_until(
        [&] {
            const std::vector<varnex_test::log_entry> lines = log_lines();
            for (std::size_t at = 0; at + count <= lines.size(); ++at) {
                bool all = true;
                for (std::size_t i = 0; i < count && all; ++i)
                    all = matches(i, lines[at + i]);
                if (all)
                    return true;
            }
            return false;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50));
}

// True once the log holds chain as consecutive lines.
inline bool log_shows_chain(const std::vector<varnex_test::log_entry>& chain) {
    return log_shows_run(chain.size(), [&](std::size_t i, const varnex_test::log_entry& line) {
        return line == chain[i];
    });
}

}  // namespace module_test
