#include "wyxsockhttp/wyxsockhttp.h"

#include "lib/log/log_capture.h"
#include "support/run_command.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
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

// TLS streams made at the same time on many threads under one trust setting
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
        threads.emplace_back([&io, &made, i] {
            made[i] = std::make_unique<wyxsockhttp>(io);
            made[i]->tcpssl_stream();
        });
    for (std::thread& t : threads)
        t.join();
    for (const auto& sock : made)
        EXPECT_EQ(&first.ssl_context(), &sock->ssl_context());
}

// True when sock's TLS stream completes a handshake with a loopback TLS 1.2
// server that presents cert; only the chain is checked (no host name is set).
bool handshake_passes(wyxsockhttp& sock, const test_support::cert_pair& cert) {
    asio::io_context server_io;
    asio::ssl::context server_ctx(asio::ssl::context::tlsv12_server);
    server_ctx.use_certificate_chain_file(cert.cert_file);
    server_ctx.use_private_key_file(cert.key_file, asio::ssl::context::pem);
    tcp::acceptor listener(server_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    boost::system::error_code ec;
    // Connected through the backlog before the server accepts, so a failed
    // connect leaves no thread waiting.
    boost::beast::get_lowest_layer(sock.tcpssl_stream()).socket().connect(listener.local_endpoint(), ec);
    if (ec)
        return false;
    std::thread server([&] {
        tcp::socket peer(server_io);
        boost::system::error_code server_ec;
        listener.accept(peer, server_ec);
        if (server_ec)
            return;
        asio::ssl::stream<tcp::socket> tls(std::move(peer), server_ctx);
        tls.handshake(asio::ssl::stream_base::server, server_ec);
    });
    sock.tcpssl_stream().handshake(asio::ssl::stream_base::client, ec);
    sock.close();  // a client that gave up also ends the server's handshake
    server.join();
    return !ec;
}

std::size_t trust_store_size(wyxsockhttp& sock) {
    return static_cast<std::size_t>(
        sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(sock.ssl_context().native_handle()))));
}

// A test CA of its own, trusted through SSL_CERT_FILE alone: a trust setting
// no other test uses, so its TLS context is new.
class trusted_test_ca : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(pki.create(&error)) << error;
        file = std::make_unique<test_support::scoped_env>("SSL_CERT_FILE", pki.ca_file());
        dir = std::make_unique<test_support::scoped_env>("SSL_CERT_DIR", pki.dir() + "/none");
    }

    test_support::test_pki pki;
    std::unique_ptr<test_support::scoped_env> file, dir;
};

// Making the TLS context does not read the trust store: the first handshake
// that checks a certificate does, and from then on it is there for every
// socket of the setting.
TEST_F(trusted_test_ca, trust_store_is_read_at_the_first_certificate_check) {
    asio::io_context io;
    wyxsockhttp first(io);
    EXPECT_EQ(0u, trust_store_size(first));
    EXPECT_TRUE(handshake_passes(first, pki.valid()));
    EXPECT_EQ(1u, trust_store_size(first));
    wyxsockhttp second(io);
    EXPECT_FALSE(handshake_passes(second, pki.untrusted()));
    wyxsockhttp third(io);
    EXPECT_TRUE(handshake_passes(third, pki.valid()));
    EXPECT_EQ(1u, trust_store_size(third));
}

// The first handshakes of a context on many threads at once all wait for the
// one reading of the trust store and all verify against the whole of it.
TEST_F(trusted_test_ca, first_handshakes_at_once_all_see_the_trust_store) {
    asio::io_context io;
    constexpr int thread_count = 8;
    std::vector<std::unique_ptr<wyxsockhttp>> socks;
    for (int i = 0; i < thread_count; ++i)
        socks.push_back(std::make_unique<wyxsockhttp>(io));
    std::vector<int> passed(thread_count, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i)
        threads.emplace_back([&, i] { passed[i] = handshake_passes(*socks[i], pki.valid()) ? 1 : 0; });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < thread_count; ++i)
        EXPECT_EQ(1, passed[i]) << "thread " << i;
}

// What SSL_CERT_FILE and SSL_CERT_DIR named when a socket's TLS stream was made
// (the transport makes it as it starts a TLS request) is what its handshake
// trusts, even when they change before the handshake; going back to a setting
// still in use gives its context.
TEST(wyxsockhttp, trust_store_setting_selects_the_tls_context) {
    test_support::test_pki pki;
    std::string error;
    ASSERT_TRUE(pki.create(&error)) << error;
    asio::io_context io;
    const std::string no_dir = pki.dir() + "/none";
    // The test CA found through a directory of hashed names, as c_rehash makes.
    const std::string hashed_dir = pki.dir() + "/hashed";
    test_support::command_result hash =
        test_support::run_command({"openssl", "x509", "-hash", "-noout", "-in", pki.ca_file()});
    ASSERT_TRUE(hash.ok()) << hash.err;
    ASSERT_TRUE(test_support::run_command({"mkdir", "-p", hashed_dir}).ok());
    ASSERT_TRUE(test_support::run_command(
                    {"cp", pki.ca_file(), hashed_dir + "/" + hash.out.substr(0, hash.out.find('\n')) + ".0"})
                    .ok());

    struct setting_case {
        const char* what;
        std::optional<std::string> file, dir;
        bool trusts_test_ca, trusts_other_ca;
    };
    const setting_case cases[] = {
        {"test CA file", pki.ca_file(), no_dir, true, false},
        {"other CA file", pki.untrusted_ca_file(), no_dir, false, true},
        {"test CA in a hashed directory", pki.dir() + "/none.pem", hashed_dir, true, false},
        {"neither file nor directory exists", pki.dir() + "/none.pem", no_dir, false, false},
    };
    for (const setting_case& c : cases) {
        std::unique_ptr<wyxsockhttp> for_test_ca, for_other_ca;
        {
            test_support::scoped_env file("SSL_CERT_FILE", c.file);
            test_support::scoped_env dir("SSL_CERT_DIR", c.dir);
            for_test_ca = std::make_unique<wyxsockhttp>(io);
            for_other_ca = std::make_unique<wyxsockhttp>(io);
            for_test_ca->tcpssl_stream();
            for_other_ca->tcpssl_stream();
        }
        // The variables are back as they were: the sockets keep their setting.
        EXPECT_EQ(c.trusts_test_ca, handshake_passes(*for_test_ca, pki.valid())) << c.what;
        EXPECT_EQ(c.trusts_other_ca, handshake_passes(*for_other_ca, pki.untrusted())) << c.what;
        SSL_CTX* ctx = for_test_ca->ssl_context().native_handle();
        EXPECT_EQ(TLS1_2_VERSION, SSL_CTX_get_min_proto_version(ctx)) << c.what;
        EXPECT_EQ(TLS1_2_VERSION, SSL_CTX_get_max_proto_version(ctx)) << c.what;
        EXPECT_NE(0, SSL_CTX_get_verify_mode(ctx) & SSL_VERIFY_PEER) << c.what;
    }

    test_support::scoped_env file("SSL_CERT_FILE", pki.ca_file());
    test_support::scoped_env dir("SSL_CERT_DIR", no_dir);
    wyxsockhttp test_ca(io);
    asio::ssl::context& test_ca_context = test_ca.ssl_context();
    {
        // Same file, directory no longer named: another setting.
        test_support::scoped_env unset_dir("SSL_CERT_DIR", std::nullopt);
        wyxsockhttp default_dir(io);
        EXPECT_NE(&test_ca_context, &default_dir.ssl_context());
    }
    wyxsockhttp again(io);
    EXPECT_EQ(&test_ca_context, &again.ssl_context());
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

// Puts text into the parser as a read would, step by step; the first error.
boost::system::error_code feed(wyxcppnet::file_response_parser& parser, const std::string& text) {
    boost::system::error_code ec;
    for (std::size_t at = 0; at < text.size() && !parser.is_done();) {
        const std::size_t used = parser.put(asio::buffer(text.data() + at, text.size() - at), ec);
        if (ec || used == 0)
            break;
        at += used;
    }
    return ec;
}

// The parse that follows an interim answer is set up as the first one was:
// the same open file, the limits set on the parser (none among them), or
// Beast's defaults where none was set.
TEST(wyxsockhttp, next_file_response_keeps_body_and_settings) {
    namespace http = boost::beast::http;
    const std::string big_header =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(9u * 1024 * 1024) + "\r\n\r\n";
    const std::string long_field = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(100, 'p') +
                                   "\r\nContent-Length: 5\r\n\r\nhello";
    const std::string small = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    enum class setup { defaults, no_body_limit, body_limit_4, header_limit_64 };
    const struct {
        const char* what;
        setup set;
        const std::string& final_answer;
        boost::system::error_code expected;
    } cases[] = {
        {"Beast's 8 MiB body limit", setup::defaults, big_header, http::error::body_limit},
        {"no body limit", setup::no_body_limit, big_header, {}},
        {"a body limit of 4", setup::body_limit_4, small, http::error::body_limit},
        {"a header limit of 64", setup::header_limit_64, long_field, http::error::header_limit},
        {"a whole message", setup::defaults, small, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        asio::io_context io;
        wyxsockhttp sock(io);
        sock.response_to_file = 1;
        switch (c.set) {
        case setup::defaults: break;
        case setup::no_body_limit: sock.response_file().body_limit(boost::none); break;
        case setup::body_limit_4: sock.response_file().body_limit(4); break;
        case setup::header_limit_64: sock.response_file().header_limit(64); break;
        }
        test_support::temp_dir dir("wyxsockhttp-next");
        boost::system::error_code ec;
        sock.response_file().get().body().open(dir.file("out").c_str(),
                                               boost::beast::file_mode::write, ec);
        ASSERT_FALSE(ec) << ec.message();

        ASSERT_FALSE(feed(sock.response_file(), "HTTP/1.1 100 Continue\r\nX-Seen: 1\r\n\r\n"));
        ASSERT_TRUE(sock.response_file().is_done());
        sock.next_response();
        EXPECT_EQ(1u, sock.interim_responses);
        EXPECT_FALSE(sock.response_file().is_done());
        EXPECT_EQ(0u, sock.response_file().get().count("X-Seen"));

        ec = feed(sock.response_file(), c.final_answer);
        EXPECT_EQ(c.expected, ec) << ec.message();
        if (&c.final_answer == &small && !c.expected) {
            EXPECT_TRUE(sock.response_file().is_done());
            sock.response_file().get().body().close();
            EXPECT_EQ("hello", test_support::read_file(dir.file("out")));
        }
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
