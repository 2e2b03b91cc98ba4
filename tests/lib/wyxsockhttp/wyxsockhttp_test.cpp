#include "wyxsockhttp/wyxsockhttp.h"

#include "lib/log/log_capture.h"
#include "support/scoped_env.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <memory>
#include <thread>
#include <vector>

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

// Sockets made at the same time on many threads under one trust setting
// all get the one context.
TEST(wyxsockhttp, sockets_share_one_tls_context) {
    asio::io_context io;
    wyxsockhttp first(io);
    wyxsockhttp second(io);
    EXPECT_EQ(&first.ssl_context(), &second.ssl_context());

    constexpr int thread_count = 8;
    std::vector<std::unique_ptr<wyxsockhttp>> made(thread_count);
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i)
        threads.emplace_back([&io, &made, i] { made[i] = std::make_unique<wyxsockhttp>(io); });
    for (std::thread& t : threads)
        t.join();
    for (const auto& sock : made)
        EXPECT_EQ(&first.ssl_context(), &sock->ssl_context());
}

// True when the context's trust store verifies the PEM certificate in file.
bool trust_store_verifies(asio::ssl::context& ctx, const std::string& file) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file.c_str(), "r"), BIO_free);
    if (!bio)
        return false;
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> check(
        X509_STORE_CTX_new(), X509_STORE_CTX_free);
    if (!cert || !check ||
        X509_STORE_CTX_init(check.get(), SSL_CTX_get_cert_store(ctx.native_handle()),
                            cert.get(), nullptr) != 1)
        return false;
    return X509_verify_cert(check.get()) == 1;
}

// A changed SSL_CERT_FILE or SSL_CERT_DIR gives a context that trusts what
// they now name; going back to a setting still in use gives its context.
TEST(wyxsockhttp, trust_store_setting_selects_the_tls_context) {
    test_support::test_pki pki;
    std::string error;
    ASSERT_TRUE(pki.create(&error)) << error;
    asio::io_context io;
    const std::string no_dir = pki.dir() + "/none";

    std::unique_ptr<wyxsockhttp> test_ca_sock;
    {
        test_support::scoped_env file("SSL_CERT_FILE", pki.ca_file());
        test_support::scoped_env dir("SSL_CERT_DIR", no_dir);
        test_ca_sock = std::make_unique<wyxsockhttp>(io);
    }
    asio::ssl::context& test_ca = test_ca_sock->ssl_context();
    EXPECT_TRUE(trust_store_verifies(test_ca, pki.valid().cert_file));
    EXPECT_FALSE(trust_store_verifies(test_ca, pki.untrusted().cert_file));

    {
        test_support::scoped_env file("SSL_CERT_FILE", pki.untrusted_ca_file());
        test_support::scoped_env dir("SSL_CERT_DIR", no_dir);
        wyxsockhttp other_ca_sock(io);
        EXPECT_NE(&test_ca, &other_ca_sock.ssl_context());
        EXPECT_TRUE(trust_store_verifies(other_ca_sock.ssl_context(), pki.untrusted().cert_file));
        EXPECT_FALSE(trust_store_verifies(other_ca_sock.ssl_context(), pki.valid().cert_file));
        SSL_CTX* ctx = other_ca_sock.ssl_context().native_handle();
        EXPECT_EQ(TLS1_2_VERSION, SSL_CTX_get_min_proto_version(ctx));
        EXPECT_EQ(TLS1_2_VERSION, SSL_CTX_get_max_proto_version(ctx));
        EXPECT_NE(0, SSL_CTX_get_verify_mode(ctx) & SSL_VERIFY_PEER);
    }
    {
        // Same file, directory no longer named: another setting.
        test_support::scoped_env file("SSL_CERT_FILE", pki.ca_file());
        test_support::scoped_env dir("SSL_CERT_DIR", std::nullopt);
        wyxsockhttp default_dir_sock(io);
        EXPECT_NE(&test_ca, &default_dir_sock.ssl_context());
    }
    {
        test_support::scoped_env file("SSL_CERT_FILE", pki.ca_file());
        test_support::scoped_env dir("SSL_CERT_DIR", no_dir);
        wyxsockhttp again(io);
        EXPECT_EQ(&test_ca, &again.ssl_context());
    }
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

// init_local_endpoint logs nothing (its caller does); init_remote_endpoint
// logs the failed step under its own name.
TEST(wyxsockhttp, endpoints_of_unconnected_socket_fail_and_leave_fields) {
    const char* const first_step[] = {
        "stream.socket().remote_endpoint failed with <",
        "boost::beast::get_lowest_layer(m_tcpssl_stream).socket().remote_endpoint failed with <"};
    for (uint8_t ssl : {0, 1}) {
        asio::io_context io;
        wyxsockhttp sock(io);
        sock.ssl = ssl;
        sock.remote_ipaddr = "host.example";
        sock.remote_port = 80;
        wyxcppbase::wyxlog log;
        varnex_test::log_capture capture(log);
        varnex_test::log_target target(log);
        EXPECT_NE(0, sock.init_local_endpoint()) << "ssl " << int(ssl);
        log.flush();
        EXPECT_TRUE(capture.written().empty()) << "ssl " << int(ssl);
        EXPECT_EQ(-1, sock.init_remote_endpoint()) << "ssl " << int(ssl);
        log.flush();
        const std::vector<varnex_test::log_entry> lines = capture.written();
        ASSERT_EQ(1u, lines.size()) << "ssl " << int(ssl);
        EXPECT_EQ("wyxcppnet::wyxsockhttp::init_remote_endpoint", lines[0].function);
        EXPECT_EQ(0u, lines[0].message.find(first_step[ssl])) << lines[0].message;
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
