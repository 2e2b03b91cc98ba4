// Internal (tests): a socket object that connects nothing and counts what
// the framework asks of it.
#pragma once

#include "wyxsockhttp/wyxsock.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <optional>

namespace varnex_test {

class test_sock : public wyxcppnet::wyxsock {
public:
    // with_raw_tcp: tcp() hands out a raw socket that was never opened, so
    // cancelling it fails with a system error. No TLS is set up here (see
    // tcpssl_stream), so a plain session costs no OpenSSL.
    test_sock(boost::asio::io_context& io, bool with_raw_tcp);

    int init_local_endpoint() override;
    int init_remote_endpoint() override;
    boost::asio::ip::tcp::socket* tcp() override;
    boost::asio::ip::udp::socket* udp() override { return nullptr; }
    void* reserved_a() override { return nullptr; }
    void* reserved_b() override { return nullptr; }
    void* reserved_c() override { return nullptr; }
    void* reserved_d() override { return nullptr; }
    boost::beast::tcp_stream& tcp_stream() override { return m_tcp_stream; }
    // Made on the first call, as the HTTP socket's, on one TLS client
    // context that every test socket shares. The first call must come before
    // the socket is shared between threads.
    tls_stream& tcpssl_stream() override;
    void close() override { ++closes; }
    void shutdown() override { ++shutdowns; }
    int reserved_e(void*, uint32_t) override { return 0; }

    std::atomic<int> closes{0};
    std::atomic<int> shutdowns{0};
    std::atomic<int> raw_tcp_calls{0};

private:
    bool m_with_raw_tcp;
    boost::beast::tcp_stream m_tcp_stream;
    std::optional<tls_stream> m_tls_stream;
    boost::asio::ip::tcp::socket m_raw_tcp;
};

}  // namespace varnex_test
