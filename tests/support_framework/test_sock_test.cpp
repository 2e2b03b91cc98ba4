#include "test_sock.h"

#include "framework_rig.h"
#include "support/wait_until.h"

#include "wyxsession/wyxsession.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>

using namespace varnex_test;
using wyxcppnet::wyxsession;

namespace {

std::atomic<int> g_contexts{0};
std::atomic<int> g_streams{0};

void count_new(void*, void*, CRYPTO_EX_DATA*, int, long, void* counter) {
    ++*static_cast<std::atomic<int>*>(counter);
}

// From the first call on, every SSL_CTX and every SSL the process makes is
// counted, whoever makes it.
void count_openssl_objects() {
    static const bool registered = [] {
        SSL_CTX_get_ex_new_index(0, &g_contexts, count_new, nullptr, nullptr);
        SSL_get_ex_new_index(0, &g_streams, count_new, nullptr, nullptr);
        return true;
    }();
    (void)registered;
}

}  // namespace

// A session through the test transport sets up OpenSSL only when it asks for
// TLS, and all TLS sessions share one context.
TEST(test_sock, tls_only_for_a_tls_session) {
    count_openssl_objects();
    struct row {
        const char* what;
        bool ssl;
        int streams;
    } rows[] = {
        {"plain", false, 0},
        {"tls", true, 1},
        {"tls again", true, 1},
        {"plain after tls", false, 0},
    };
    framework_rig rig;
    ASSERT_EQ(rig.start(2), 0);
    for (const row& r : rows) {
        const int contexts_before = g_contexts.load();
        const int streams_before = g_streams.load();
        std::atomic<int> released{0};
        wyxsession* session = rig.md->create_client(
            k_test_bsid, "/", "127.0.0.1", 443, r.ssl, 0, 0, nullptr, false, false, {}, {},
            [&released](wyxsession*, wyxsession*) { ++released; });
        ASSERT_NE(session, nullptr) << r.what;
        ASSERT_TRUE(test_support::wait_until([&] { return rig.is_free(session); },
                                             std::chrono::seconds(60),
                                             std::chrono::milliseconds(1)))
            << r.what;
        EXPECT_EQ(released.load(), 1) << r.what;
        EXPECT_EQ(g_streams.load() - streams_before, r.streams) << r.what;
        if (!r.ssl) {
            EXPECT_EQ(g_contexts.load(), contexts_before) << r.what;
        }
        EXPECT_LE(g_contexts.load(), 1) << r.what;
    }
}

// Asked twice, a socket hands out the one stream it made.
TEST(test_sock, makes_its_tls_stream_once) {
    count_openssl_objects();
    boost::asio::io_context io;
    test_sock sock(io, false);
    const int streams_before = g_streams.load();
    wyxcppnet::wyxsock::tls_stream* first = &sock.tcpssl_stream();
    EXPECT_EQ(&sock.tcpssl_stream(), first);
    EXPECT_EQ(g_streams.load() - streams_before, 1);
}
