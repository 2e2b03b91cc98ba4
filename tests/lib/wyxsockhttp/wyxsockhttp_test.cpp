#include "wyxsockhttp/wyxsockhttp.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>

#include <array>

namespace {

using wyxcppnet::wyxsockhttp;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A loopback listener and a socket object whose chosen stream is connected
// to it; server is the accepted peer.
struct connected_pair {
    asio::io_context io;
    tcp::acceptor listener{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    tcp::socket server{io};
    wyxsockhttp sock{io};

    explicit connected_pair(bool use_tls_stream) {
        tcp::socket& client =
            use_tls_stream
                ? boost::beast::get_lowest_layer(sock.tcpssl_stream()).socket()
                : sock.tcp_stream().socket();
        client.connect(listener.local_endpoint());
        listener.accept(server);
    }
    uint16_t listener_port() const { return listener.local_endpoint().port(); }
};

TEST(wyxsockhttp, unused_accessors_are_null) {
    asio::io_context io;
    wyxsockhttp sock(io);
    EXPECT_EQ(nullptr, sock.tcp());
    EXPECT_EQ(nullptr, sock.udp());
    EXPECT_EQ(nullptr, sock.reserved_a());
    EXPECT_EQ(nullptr, sock.reserved_b());
    EXPECT_EQ(nullptr, sock.reserved_c());
    EXPECT_EQ(nullptr, sock.reserved_d());
    EXPECT_EQ(0, sock.reserved_e(nullptr, 0));
    EXPECT_EQ(nullptr, sock.acceptor);
    EXPECT_EQ(0, sock.cancelled);
    EXPECT_EQ(0, sock.ssl);
    EXPECT_EQ(0, sock.response_to_file);
}

TEST(wyxsockhttp, tls_context_is_tls12_only_with_peer_verification) {
    asio::io_context io;
    wyxsockhttp sock(io);
    SSL_CTX* ctx = sock.ssl_context().native_handle();
    EXPECT_EQ(TLS1_2_VERSION, SSL_CTX_get_min_proto_version(ctx));
    EXPECT_EQ(TLS1_2_VERSION, SSL_CTX_get_max_proto_version(ctx));
    EXPECT_NE(0, SSL_CTX_get_verify_mode(ctx) & SSL_VERIFY_PEER);
    EXPECT_NE(0u, SSL_CTX_get_options(ctx) & SSL_OP_NO_COMPRESSION);
}

TEST(wyxsockhttp, close_and_shutdown_on_unconnected_socket_do_nothing) {
    asio::io_context io;
    wyxsockhttp sock(io);
    sock.shutdown();
    sock.close();
    sock.close();
    EXPECT_FALSE(sock.tcp_stream().socket().is_open());
    EXPECT_FALSE(
        boost::beast::get_lowest_layer(sock.tcpssl_stream()).socket().is_open());
}

TEST(wyxsockhttp, endpoints_of_unconnected_socket_fail_and_leave_fields) {
    for (uint8_t ssl : {0, 1}) {
        asio::io_context io;
        wyxsockhttp sock(io);
        sock.ssl = ssl;
        sock.remote_ipaddr = "host.example";
        sock.remote_port = 80;
        EXPECT_NE(0, sock.init_local_endpoint()) << "ssl " << int(ssl);
        EXPECT_EQ(-1, sock.init_remote_endpoint()) << "ssl " << int(ssl);
        EXPECT_EQ("", sock.local_ipaddr);
        EXPECT_EQ(0, sock.local_port.load());
        EXPECT_EQ("host.example", sock.remote_ipaddr);
        EXPECT_EQ(80, sock.remote_port.load());
    }
}

// The ssl flag picks the stream the endpoints come from: only the stream
// that is connected answers.
TEST(wyxsockhttp, endpoints_come_from_the_stream_the_ssl_flag_selects) {
    for (bool connect_tls_stream : {false, true}) {
        connected_pair pair(connect_tls_stream);
        wyxsockhttp& sock = pair.sock;

        sock.ssl = connect_tls_stream ? 0 : 1;  // the unconnected stream
        EXPECT_NE(0, sock.init_local_endpoint());
        EXPECT_EQ(-1, sock.init_remote_endpoint());

        sock.ssl = connect_tls_stream ? 1 : 0;
        ASSERT_EQ(0, sock.init_local_endpoint());
        ASSERT_EQ(0, sock.init_remote_endpoint());
        EXPECT_EQ("127.0.0.1", sock.local_ipaddr);
        EXPECT_EQ(pair.server.remote_endpoint().port(), sock.local_port.load());
        EXPECT_EQ("127.0.0.1", sock.remote_ipaddr);
        EXPECT_EQ(pair.listener_port(), sock.remote_port.load());
    }
}

// shutdown() ends only the sending direction: the peer reads end of stream
// and can still answer.
TEST(wyxsockhttp, shutdown_ends_sending_only) {
    connected_pair pair(false);
    pair.sock.shutdown();
    std::array<char, 4> data{};
    boost::system::error_code ec;
    asio::read(pair.server, asio::buffer(data), ec);
    EXPECT_EQ(asio::error::eof, ec);

    ASSERT_TRUE(pair.sock.tcp_stream().socket().is_open());
    asio::write(pair.server, asio::buffer("pong", 4));
    asio::read(pair.sock.tcp_stream().socket(), asio::buffer(data), ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ("pong", std::string(data.data(), data.size()));
}

// close() and destruction end the connection; the peer sees its end.
TEST(wyxsockhttp, close_and_destruction_end_the_connection) {
    for (bool by_destructor : {false, true}) {
        asio::io_context io;
        tcp::acceptor listener(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        tcp::socket server(io);
        auto sock = std::make_unique<wyxsockhttp>(io);
        sock->tcp_stream().socket().connect(listener.local_endpoint());
        listener.accept(server);

        if (by_destructor) {
            sock.reset();
        } else {
            sock->close();
            EXPECT_FALSE(sock->tcp_stream().socket().is_open());
            sock->close();
        }
        std::array<char, 1> data{};
        boost::system::error_code ec;
        asio::read(server, asio::buffer(data), ec);
        EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset)
            << ec.message();
    }
}

TEST(wyxcppnet, unsupported_operation_covers_both_codes) {
    EXPECT_TRUE(wyxcppnet::is_operation_unsupported(
        boost::system::error_code(10045, boost::system::system_category())));
    EXPECT_TRUE(wyxcppnet::is_operation_unsupported(
        boost::system::error_code(EOPNOTSUPP, boost::system::system_category())));
    EXPECT_FALSE(wyxcppnet::is_operation_unsupported(
        boost::system::error_code(ECONNRESET, boost::system::system_category())));
}

}  // namespace
