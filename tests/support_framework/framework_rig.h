// Internal (tests): a running service made of the test transport, the
// headless framing layer and the general dispatcher with the test module.
#pragma once

#include "test_module.h"
#include "test_transport.h"

#include "wyxbtpnone/btpnone.h"
#include "wyxmdgeneral/mdgeneral.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace varnex_test {

constexpr const char* k_test_bsid = "0x01-0x01-c";

// The empty circle rounds the workers ran, as the dispatcher reports them.
class round_recorder {
public:
    using round = wyxcppnet::wyxmd::circle_round;

    void record(const round& r);
    // The rounds of one session (of any use of it), in the order they ran.
    std::vector<round> of(wyxcppnet::wyxsession* session);
    std::size_t count(wyxcppnet::wyxsession* session, int kind);
    std::size_t total();
    // Waits, bounded, until the session has had count rounds of kind.
    bool wait_for(wyxcppnet::wyxsession* session, int kind, std::size_t count,
                  std::chrono::milliseconds bound = std::chrono::seconds(60));

    // Runs on the worker for each round once it is recorded, where the
    // worker may still hold the session. Set before the rig starts.
    std::function<void(const round&)> on_round;

private:
    std::mutex m_mutex;
    std::vector<round> m_rounds;
};

struct framework_rig {
    // Registers the test module; start() runs the workers and I/O threads.
    explicit framework_rig(int io_threads = 2);
    ~framework_rig();
    framework_rig(const framework_rig&) = delete;
    framework_rig& operator=(const framework_rig&) = delete;

    int start(int workers);

    wyxcppnet::wyxsession* request(wyxcppnet::session_callback on_connect,
                                   wyxcppnet::session_callback on_finish,
                                   wyxcppnet::session_callback on_release,
                                   wyxcppnet::wyxsession* parent = nullptr,
                                   bool pclosec = false, const std::string& url = "/");
    // Sessions back in the pool.
    std::size_t free_sessions();
    bool is_free(wyxcppnet::wyxsession* session);

    test_transport* ntp;
    wyxcppnet::wyxbtpnone* btp;
    wyxcppnet::wyxmdgeneral* md;
    round_recorder rounds;  // watches md from construction on
};

}  // namespace varnex_test
