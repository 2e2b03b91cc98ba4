#include "test_sock.h"

#include <boost/asio/ssl/context.hpp>

namespace varnex_test {

namespace {

// Made at the first TLS stream of the process, so tests that never ask for
// TLS never set up OpenSSL.
boost::asio::ssl::context& shared_client_context() {
    static boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
    return context;
}

}  // namespace

test_sock::test_sock(boost::asio::io_context& io, bool with_raw_tcp)
    : m_with_raw_tcp(with_raw_tcp), m_tcp_stream(io), m_raw_tcp(io) {
    local_ipaddr = "127.0.0.1";
    local_port = 40000;
}

int test_sock::init_local_endpoint() { return 0; }
int test_sock::init_remote_endpoint() { return 0; }

boost::asio::ip::tcp::socket* test_sock::tcp() {
    ++raw_tcp_calls;
    return m_with_raw_tcp ? &m_raw_tcp : nullptr;
}

wyxcppnet::wyxsock::tls_stream& test_sock::tcpssl_stream() {
    if (!m_tls_stream)
        m_tls_stream.emplace(m_tcp_stream.get_executor(), shared_client_context());
    return *m_tls_stream;
}

}  // namespace varnex_test
