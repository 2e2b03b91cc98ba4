// Internal (tests): a transport that connects nothing. Every operation it
// starts completes on one of its I/O threads through notify, at once or
// when the test releases it, exactly as a real transport reports work.
#pragma once

#include "wyxntphttp/wyxntp.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace varnex_test {

class test_transport : public wyxcppnet::wyxntp {
public:
    explicit test_transport(int pool_size = 2);
    ~test_transport() override;

    int listen(const std::vector<std::string>& ipaddrs,
               const std::vector<std::uint16_t>& ports, int addrmode) override;
    int listen(const std::string& ipaddr, std::uint16_t port) override;
    int async_accept(const std::string& ipaddr, std::uint16_t port) override;
    int async_accept() override;
    wyxcppnet::wyxsession* async_connect(
        const std::string& bsid, const std::string& url, const std::string& host,
        std::uint16_t port, bool ssl, int value_index, std::uint64_t value,
        wyxcppnet::wyxsession* psession, bool pclosec, bool reserved,
        wyxcppnet::session_callback on_connect, wyxcppnet::session_callback on_finish,
        wyxcppnet::session_callback on_release, std::uint32_t timeout) override;
    wyxcppnet::wyxsession* async_connect(
        const std::string& bsid, const std::string& url, const std::string& host,
        std::uint16_t port, bool ssl, int value_index, std::uint64_t value,
        wyxcppnet::wyxsession* psession, bool pclosec, bool reserved,
        wyxcppnet::session_callback on_connect, wyxcppnet::session_callback on_finish,
        wyxcppnet::session_callback on_release) override;
    int async_send(wyxcppnet::wyxsession* session, const unsigned char* buf,
                   std::uint32_t bufsize, std::uint32_t buflen,
                   std::uint32_t timeout) override;
    int async_send(wyxcppnet::wyxsession* session, const unsigned char* buf,
                   std::uint32_t bufsize, std::uint32_t buflen) override;
    int async_recv(wyxcppnet::wyxsession* session, unsigned char* buf,
                   std::uint32_t bufsize, std::uint32_t bytes,
                   std::uint32_t timeout) override;
    int async_recv(wyxcppnet::wyxsession* session, unsigned char* buf,
                   std::uint32_t bufsize, std::uint32_t bytes) override;
    int async_recv_some(wyxcppnet::wyxsession* session, unsigned char* buf,
                        std::uint32_t bufsize, std::uint32_t bytes,
                        std::uint32_t timeout) override;
    int async_recv_some(wyxcppnet::wyxsession* session, unsigned char* buf,
                        std::uint32_t bufsize, std::uint32_t bytes) override;
    void stop() override;

    // Hands out a server session and reports it accepted (na 3).
    wyxcppnet::wyxsession* accept_one();
    // Completes the operations held so far (see hold_if), or only those of one session.
    void release_held(wyxcppnet::wyxsession* only = nullptr);
    std::size_t held_count();

    // Settings; change them only while no operation is being started.
    // Sends and receives it answers true for complete only at release_held().
    std::function<bool(wyxcppnet::wyxsession* session, int slot)> hold_if;
    int connect_errcode = 0;   // errcode a connect completes with
    bool raw_tcp = false;      // sockets hand out a raw TCP socket to cancel
    std::string response = "payload";
    int listen_result = 0;
    int accept_result = 0;
    int connect_fails = 0;     // so many next async_connect calls fail

    std::atomic<int> listen_calls{0};
    std::atomic<int> accept_calls{0};
    std::atomic<int> stop_calls{0};
    std::atomic<int> sends{0};
    std::atomic<int> recvs{0};
    std::atomic<int> completions{0};  // operations reported through notify so far

private:
    wyxcppnet::wyxsession* _get_session(int nr);
    // Claims the slot, counts the operation and queues its completion.
    int _start(wyxcppnet::wyxsession* session, int slot, int na, bool hold,
               std::function<void()> on_complete);

    std::mutex m_held_mutex;
    std::vector<std::pair<wyxcppnet::wyxsession*, std::function<void()>>> m_held;
};

}  // namespace varnex_test
