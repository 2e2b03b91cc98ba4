// Internal (tests): a transport that starts nothing and records the calls it gets.
#pragma once

#include "wyxntphttp/wyxntp.h"

#include <cstdint>
#include <string>
#include <vector>

namespace varnex_test {

// One recorded call. The buffer is kept only as a pointer, so its bytes must still be alive when a
// test reads them back. op is one of "send", "recv" or "recv_some", which the matching overrides
// below write.
struct ntp_call {
    std::string op;  // "send", "recv", "recv_some"
    wyxcppnet::wyxsession* session;
    const unsigned char* buf;
    std::uint32_t bufsize;
    std::uint32_t length;  // buflen of a send, bytes of a read
    std::uint32_t timeout;
};

// Only the pool part of wyxntp stays real, which lets tests work with sessions directly.
// Listening, accepting and connecting refuse at once, and each send or read is appended to calls
// and answered with result.
class recording_ntp : public wyxcppnet::wyxntp {
public:
    recording_ntp() : wyxntp(1) {}
    // Stops the base's iocp before the base part of the object is destroyed. stop() does the same,
    // so a test may call both.
    ~recording_ntp() override { iocp.stop(); }

    int listen(const std::vector<std::string>&, const std::vector<std::uint16_t>&, int) override {
        return -1;
    }
    int listen(const std::string&, std::uint16_t) override { return -1; }
    int async_accept(const std::string&, std::uint16_t) override { return -1; }
    int async_accept() override { return -1; }
    // Returns null without taking a session, so a connect through this transport adds nothing to
    // the pool and changes no live_count.
    wyxcppnet::wyxsession* async_connect(const std::string&, const std::string&,
                                         const std::string&, std::uint16_t, bool, int,
                                         std::uint64_t, wyxcppnet::wyxsession*, bool, bool,
                                         wyxcppnet::session_callback, wyxcppnet::session_callback,
                                         wyxcppnet::session_callback, std::uint32_t) override {
        return nullptr;
    }
    wyxcppnet::wyxsession* async_connect(const std::string&, const std::string&,
                                         const std::string&, std::uint16_t, bool, int,
                                         std::uint64_t, wyxcppnet::wyxsession*, bool, bool,
                                         wyxcppnet::session_callback, wyxcppnet::session_callback,
                                         wyxcppnet::session_callback) override {
        return nullptr;
    }
    // Does no I/O. The call is recorded with the timeout it was given, and the shared result is
    // returned.
    int async_send(wyxcppnet::wyxsession* s, const unsigned char* buf, std::uint32_t bufsize,
                   std::uint32_t buflen, std::uint32_t timeout) override {
        calls.push_back({"send", s, buf, bufsize, buflen, timeout});
        return result;
    }
    // Forwards with the transport's send_timeout (32 on a new transport), so the recorded call
    // shows the default timeout.
    int async_send(wyxcppnet::wyxsession* s, const unsigned char* buf, std::uint32_t bufsize,
                   std::uint32_t buflen) override {
        return async_send(s, buf, bufsize, buflen, send_timeout);
    }
    int async_recv(wyxcppnet::wyxsession* s, unsigned char* buf, std::uint32_t bufsize,
                   std::uint32_t bytes, std::uint32_t timeout) override {
        calls.push_back({"recv", s, buf, bufsize, bytes, timeout});
        return result;
    }
    // Forwards with recv_timeout, the same way the send overload does.
    int async_recv(wyxcppnet::wyxsession* s, unsigned char* buf, std::uint32_t bufsize,
                   std::uint32_t bytes) override {
        return async_recv(s, buf, bufsize, bytes, recv_timeout);
    }
    int async_recv_some(wyxcppnet::wyxsession* s, unsigned char* buf, std::uint32_t bufsize,
                        std::uint32_t bytes, std::uint32_t timeout) override {
        calls.push_back({"recv_some", s, buf, bufsize, bytes, timeout});
        return result;
    }
    int async_recv_some(wyxcppnet::wyxsession* s, unsigned char* buf, std::uint32_t bufsize,
                        std::uint32_t bytes) override {
        return async_recv_some(s, buf, bufsize, bytes, recv_timeout);
    }
    void stop() override { iocp.stop(); }

    // Filled in call order; nothing clears it, so it holds every call since construction.
    std::vector<ntp_call> calls;
    int result = 0;  // what every send and read answers
};

}  // namespace varnex_test
