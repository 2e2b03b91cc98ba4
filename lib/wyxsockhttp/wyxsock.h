// Public: the abstract socket object a session owns while it carries a connection.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

namespace wyxcppnet {

// Windows Sockets' code for an operation the socket does not support.
constexpr int wsa_operation_not_supported = 10045;

// True when a cancel answered "operation not supported" (10045 there,
// EOPNOTSUPP here); the caller then shuts the sending direction instead.
inline bool is_operation_unsupported(const boost::system::error_code& ec) {
    return ec.value() == wsa_operation_not_supported ||
           ec.value() == EOPNOTSUPP;
}

class wyxsock {
public:
    using tls_stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

    virtual ~wyxsock() = default;

    // 0, or the error's value when the local endpoint cannot be read; logs nothing.
    virtual int init_local_endpoint() = 0;
    // 0, or -1 after logging why the remote endpoint cannot be read.
    virtual int init_remote_endpoint() = 0;
    // Raw sockets the dispatcher cancels on close; null when there are none.
    virtual boost::asio::ip::tcp::socket* tcp() = 0;
    virtual boost::asio::ip::udp::socket* udp() = 0;
    virtual void* reserved_a() = 0;
    virtual void* reserved_b() = 0;
    virtual void* reserved_c() = 0;
    virtual void* reserved_d() = 0;
    virtual boost::beast::tcp_stream& tcp_stream() = 0;
    virtual tls_stream& tcpssl_stream() = 0;
    // Shuts down and closes both sockets; errors are ignored.
    virtual void close() = 0;
    // Shuts down the sending direction of both sockets; they stay open.
    virtual void shutdown() = 0;
    virtual int reserved_e(void* arg, uint32_t size) = 0;

    // Set once by a close event that cancelled the raw sockets.
    uint8_t cancelled = 0;
    // 1 = the connection uses TLS (tcpssl_stream), else tcp_stream.
    uint8_t ssl = 0;
    // 1 = read the HTTP response into the file parser, else into memory.
    uint8_t response_to_file = 0;
    std::string local_ipaddr;
    // The request's host for outgoing connections (sent as HTTP Host), the
    // peer's address for accepted ones.
    std::string remote_ipaddr;
    std::atomic<uint16_t> local_port{0};
    std::atomic<uint16_t> remote_port{0};
};

}  // namespace wyxcppnet
