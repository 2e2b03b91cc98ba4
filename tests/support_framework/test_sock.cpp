#include "test_sock.h"

namespace varnex_test {

test_sock::test_sock(boost::asio::io_context& io, bool with_raw_tcp)
    : m_with_raw_tcp(with_raw_tcp),
      m_ssl_context(boost::asio::ssl::context::tls_client),
      m_tcp_stream(io),
      m_tls_stream(io, m_ssl_context),
      m_raw_tcp(io) {
    local_ipaddr = "127.0.0.1";
    local_port = 40000;
}

int test_sock::init_local_endpoint() { return 0; }
int test_sock::init_remote_endpoint() { return 0; }

boost::asio::ip::tcp::socket* test_sock::tcp() {
    ++raw_tcp_calls;
    return m_with_raw_tcp ? &m_raw_tcp : nullptr;
}

}  // namespace varnex_test
