/*
 * Runs the ntphttp transport against a local nginx that serves one HTTPS site per certificate and
 * protocol case, with the test CA trusted through OpenSSL's environment variables. A suite-wide
 * fixture builds the PKI, sets the environment and then starts nginx, and tears them down in
 * reverse order. Each test makes its own transport_harness and drives connect, send and receive
 * either directly or through run_get. The tests check which peers pass the handshake, that HTTPS
 * responses arrive over the TLS stream with the host sent as server name, and that a plain request
 * to a TLS port fails only when the response is read.
 */
#include "wyxntphttp/ntphttp.h"

#include "support/nginx_server.h"
#include "support/scoped_env.h"
#include "support/test_pki.h"
#include "transport_harness.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using transport_test::get_result;
using transport_test::http_sock;
using transport_test::run_get;
using transport_test::transport_harness;

// nginx with one HTTPS site per certificate and protocol case; the test CA
// is trusted only through OpenSSL's SSL_CERT_FILE, never by turning
// verification off.
class ntphttp_tls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = std::make_unique<test_support::test_pki>();
        std::string error;
        ASSERT_TRUE(pki->create(&error)) << error;
        // The environment is set before nginx starts and before any transport builds a TLS
        // context, so verification chains end at the test CA.
        trust = std::make_unique<test_support::scoped_env>("SSL_CERT_FILE", pki->ca_file());
        // Pointing SSL_CERT_DIR at a path under the PKI directory replaces OpenSSL's default
        // certificate directory, so system CAs cannot anchor a chain.
        no_dir = std::make_unique<test_support::scoped_env>("SSL_CERT_DIR", pki->dir() + "/none");

        // Builds one site. The "/sni" route answers with nginx's $ssl_server_name, which is the
        // server name the client sent during the handshake.
        auto site = [](const std::string& name, const test_support::cert_pair& cert,
                       const std::string& protocols, const std::string& ciphers = "") {
            test_support::nginx_site s;
            s.name = name;
            // The tls11_only site passes "DEFAULT@SECLEVEL=0" because OpenSSL's default security
            // level would stop the server from offering TLS 1.1 at all.
            s.tls = test_support::nginx_tls{cert.cert_file, cert.key_file, protocols, ciphers};
            s.routes = {{"/ok", 200, "secret hello"}, {"/sni", 200, "$ssl_server_name"}};
            return s;
        };
        nginx = std::make_unique<test_support::nginx_server>(std::vector<test_support::nginx_site>{
            site("valid", pki->valid(), "TLSv1.2"),
            site("expired", pki->expired(), "TLSv1.2"),
            site("wrong_host", pki->wrong_host(), "TLSv1.2"),
            site("self_signed", pki->self_signed(), "TLSv1.2"),
            site("untrusted", pki->untrusted(), "TLSv1.2"),
            site("tls13_only", pki->valid(), "TLSv1.3"),
            site("tls11_only", pki->valid(), "TLSv1.1", "DEFAULT@SECLEVEL=0"),
        });
        // ASSERT_TRUE in a static function returns only from SetUpTestSuite, and the error text
        // from start is shown with the failure.
        ASSERT_TRUE(nginx->start(&error)) << error;
    }
    // Reverse order of creation: nginx stops while its certificate files and the environment it
    // started with still exist.
    static void TearDownTestSuite() {
        nginx.reset();
        no_dir.reset();
        trust.reset();
        pki.reset();
    }

    static std::unique_ptr<test_support::test_pki> pki;
    static std::unique_ptr<test_support::scoped_env> trust;
    static std::unique_ptr<test_support::scoped_env> no_dir;
    static std::unique_ptr<test_support::nginx_server> nginx;
};
std::unique_ptr<test_support::test_pki> ntphttp_tls::pki;
std::unique_ptr<test_support::scoped_env> ntphttp_tls::trust;
std::unique_ptr<test_support::scoped_env> ntphttp_tls::no_dir;
std::unique_ptr<test_support::nginx_server> ntphttp_tls::nginx;

// Only a TLS 1.2 server with a trusted, current certificate for the host we
// asked for passes the handshake.
TEST_F(ntphttp_tls, handshake_verifies_peer_host_and_protocol) {
    struct handshake_case {
        const char* site;
        int errcode;
    };
    // Only "valid" gets errcode 0. The others fail on an expired certificate, a name other than
    // the host, a self-signed certificate, a CA outside SSL_CERT_FILE, or a server offering only
    // TLS 1.3 or only TLS 1.1.
    const handshake_case cases[] = {
        {"valid", 0},
        {"expired", -1},
        {"wrong_host", -1},
        {"self_signed", -1},
        {"untrusted", -1},
        {"tls13_only", -1},
        {"tls11_only", -1},
    };
    for (const auto& c : cases) {
        transport_harness h;
        // With ssl set to true the handshake belongs to the connect, so its result arrives in the
        // first event, na_connect.
        wyxcppnet::wyxsession* session = h.connect("127.0.0.1", nginx->port(c.site), true, 5);
        ASSERT_NE(nullptr, session) << c.site;
        auto e = h.event(1);
        EXPECT_EQ(wyxcppnet::na_connect, e.na) << c.site;
        EXPECT_EQ(c.errcode, e.errcode) << c.site;
        // The handshake slot is 0 again after both success and failure, so no handshake is still
        // marked as pending once the event has been sent.
        EXPECT_EQ(0u, session->async_flags[wyxcppnet::async_slot_handshake].load()) << c.site;
    }
}

// The response of an HTTPS session comes from the TLS stream; the plain
// stream is never connected.
TEST_F(ntphttp_tls, https_response_is_read_from_the_tls_stream) {
    transport_harness h;
    get_result r = run_get(h, "127.0.0.1", nginx->port("valid"), true, "/ok");
    ASSERT_TRUE(r.complete);
    // Three events (connect, send, receive), and the last one succeeded.
    ASSERT_EQ(3u, r.events.size());
    EXPECT_EQ(0, r.events[2].errcode);
    auto* sock = http_sock(r.session);
    EXPECT_EQ("secret hello", sock->response().body());
    // The plain stream's socket was never opened, so the body can only have come through TLS.
    EXPECT_FALSE(sock->tcp_stream().socket().is_open());
    EXPECT_EQ("127.0.0.1", sock->local_ipaddr);
}

// The server sees the request's host as the server name.
TEST_F(ntphttp_tls, host_is_sent_as_server_name) {
    transport_harness h;
    get_result r = run_get(h, "127.0.0.1", nginx->port("valid"), true, "/sni");
    ASSERT_TRUE(r.complete);
    ASSERT_EQ(3u, r.events.size());
    EXPECT_EQ(0, r.events[2].errcode);
    EXPECT_EQ("127.0.0.1", http_sock(r.session)->response().body());
}

// A plain request to a TLS port fails the read, not the connect.
TEST_F(ntphttp_tls, plain_request_to_tls_port_fails) {
    transport_harness h;
    // With ssl false, the TCP connect and the write of plaintext both succeed. The failure (-1)
    // only appears in the third event, when the reply is read.
    get_result r = run_get(h, "127.0.0.1", nginx->port("valid"), false, "/ok");
    ASSERT_TRUE(r.complete);
    ASSERT_EQ(3u, r.events.size());
    EXPECT_EQ(-1, r.events[2].errcode);
}

}  // namespace
