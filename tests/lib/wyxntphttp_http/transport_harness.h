// Internal to the transport tests: a started HTTP transport whose notify
// records every event, and small peers nginx cannot play.
#pragma once

#include "wyxntphttp/ntphttp.h"
#include "wyxsockhttp/wyxsockhttp.h"

#include <boost/asio/post.hpp>
#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace transport_test {

struct recorded_event {
    wyxcppnet::wyxsession* session = nullptr;
    int na = -1;
    int errcode = 0;
    std::string errstr;
};

// Stands in for the dispatcher: the transport's notify lands here.
class transport_harness {
public:
    explicit transport_harness(int pool_size = 2) : ntp(pool_size) {
        ntp.notify = [this](wyxcppnet::wyxsession* session, int na) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back({session, na, session->errcode, session->errstr});
            m_changed.notify_all();
        };
        ntp.iocp.start();
    }

    // True once count events arrived, within the bound.
    bool wait_events(size_t count,
                     std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] { return m_events.size() >= count; });
    }
    std::vector<recorded_event> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    size_t event_count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }
    // The last event, after waiting for the count-th one.
    recorded_event event(size_t count) {
        wait_events(count);
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size() >= count ? m_events[count - 1] : recorded_event{};
    }

    // Every handler the I/O threads had queued when this began has run (a
    // marker through each io_context, twice: a handler may queue another),
    // so an event still owed to the test has arrived. Call it only while no
    // other thread starts operations on the transport.
    bool settle() {
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<std::future<void>> markers;
            for (uint32_t i = 0; i < ntp.iocp.size(); ++i) {
                auto ran = std::make_shared<std::promise<void>>();
                markers.push_back(ran->get_future());
                boost::asio::post(ntp.iocp.next(), [ran] { ran->set_value(); });
            }
            for (auto& marker : markers) {
                if (marker.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
                    return false;
            }
        }
        return true;
    }
    // settle once the deadline has passed, for timers due by then.
    bool settle_after(std::chrono::steady_clock::time_point deadline) {
        std::this_thread::sleep_until(deadline);
        return settle();
    }

    wyxcppnet::wyxsession* connect(const std::string& host, uint16_t port, bool ssl,
                                   uint32_t timeout = 8) {
        return ntp.async_connect("0x01-0x01-c", "/", host, port, ssl, 0, 0, nullptr, false,
                                 false, {}, {}, {}, timeout);
    }

    wyxcppnet::wyxntphttp ntp;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<recorded_event> m_events;
};

inline wyxcppnet::wyxsockhttp* http_sock(wyxcppnet::wyxsession* session) {
    return static_cast<wyxcppnet::wyxsockhttp*>(session->sock());
}

// Fills the socket's request as the download modules do.
inline void prepare_get(wyxcppnet::wyxsession* session, const std::string& target) {
    auto& request = http_sock(session)->request();
    request.version(11);
    request.method(boost::beast::http::verb::get);
    request.target(target);
    request.set(boost::beast::http::field::host, http_sock(session)->remote_ipaddr);
    request.set(boost::beast::http::field::user_agent, "Boost.Beast/313");
}

// A plain session to 127.0.0.1:port whose GET of "/" is connected and sent, as
// the first two events said; null when either failed.
inline wyxcppnet::wyxsession* connected_and_sent(transport_harness& h, uint16_t port) {
    wyxcppnet::wyxsession* session = h.connect("127.0.0.1", port, false);
    if (session == nullptr || h.event(1).errcode != 0)
        return nullptr;
    prepare_get(session, "/");
    if (h.ntp.async_send(session, nullptr, 0, 0) != 0 || h.event(2).errcode != 0)
        return nullptr;
    return session;
}

// A loopback listener whose accept queue is full, so a further connect's
// SYN is dropped and the connect hangs until its timer ends it.
class black_hole {
public:
    black_hole();
    ~black_hole();
    black_hole(const black_hole&) = delete;
    black_hole& operator=(const black_hole&) = delete;
    // 0 when the queue could not be filled.
    uint16_t port() const { return m_port; }

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
    uint16_t m_port = 0;
};

}  // namespace transport_test

namespace transport_test {

// One GET through the transport as the modules drive it: connect, write the
// request, read the response. Stops at the first event with an error.
struct get_result {
    wyxcppnet::wyxsession* session = nullptr;
    std::vector<recorded_event> events;
    bool complete = false;  // every started step was notified
};

inline get_result run_get(transport_harness& h, const std::string& host, uint16_t port,
                          bool ssl, const std::string& target,
                          const std::string& file_path = std::string()) {
    get_result r;
    r.session = h.connect(host, port, ssl, 5);
    if (r.session == nullptr)
        return r;
    size_t expected = 1;
    if (h.wait_events(expected) && h.events().back().errcode == 0) {
        prepare_get(r.session, target);
        if (h.ntp.async_send(r.session, nullptr, 0, 0) == 0 && h.wait_events(++expected) &&
            h.events().back().errcode == 0) {
            wyxcppnet::wyxsockhttp* sock = http_sock(r.session);
            int started = -1;
            if (file_path.empty()) {
                started = h.ntp.async_recv(r.session, nullptr, 0, 1);
            } else {
                sock->response_to_file = 1;
                boost::system::error_code ec;
                sock->response_file().body_limit(64ull * 1024 * 1024);
                sock->response_file().get().body().open(file_path.c_str(),
                                                        boost::beast::file_mode::write, ec);
                if (!ec)
                    started = h.ntp.async_recv_some(r.session, nullptr, 0, 1);
            }
            if (started == 0)
                h.wait_events(++expected);
        }
    }
    r.events = h.events();
    r.complete = r.events.size() == expected;
    return r;
}

}  // namespace transport_test
