// A process whose OpenSSL cannot make a TLS context (its configuration names a
// provider that does not exist). Alone in its executable: OpenSSL reads that
// configuration once, when the process first uses it.
#include "wyxntphttp/ntphttp.h"

#include "support/nginx_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "transport_harness.h"

#include <gtest/gtest.h>

namespace {

using transport_test::get_result;
using transport_test::http_sock;
using transport_test::run_get;
using transport_test::transport_harness;

const char* const k_unusable_config =
    "openssl_conf = openssl_init\n"
    "[openssl_init]\n"
    "providers = provider_sect\n"
    "[provider_sect]\n"
    "missing = missing_sect\n"
    "[missing_sect]\n"
    "module = /nonexistent/missing-provider.so\n"
    "activate = 1\n";

// Plain HTTP does not depend on OpenSSL at all; a TLS request is refused when
// it starts, with everything given back and no event.
TEST(ntphttp_unusable_openssl, plain_requests_work_and_tls_requests_fail_to_start) {
    test_support::nginx_site site;
    site.name = "plain";
    site.routes = {{"/ok", 200, "plain hello"}};
    test_support::nginx_server nginx({site});
    std::string error;
    // Started first: nginx would read the configuration below as well.
    ASSERT_TRUE(nginx.start(&error)) << error;
    test_support::temp_dir dir("varnex-openssl-conf");
    ASSERT_TRUE(dir.write_file("openssl.cnf", k_unusable_config));
    test_support::scoped_env config("OPENSSL_CONF", dir.file("openssl.cnf"));

    transport_harness h;
    get_result plain = run_get(h, "127.0.0.1", nginx.port("plain"), false, "/ok");
    ASSERT_TRUE(plain.complete);
    ASSERT_EQ(3u, plain.events.size());
    EXPECT_EQ(0, plain.events[2].errcode);
    EXPECT_EQ("plain hello", http_sock(plain.session)->response().body());
    h.ntp.release_session(plain.session);

    const std::size_t events_before = h.event_count();
    wyxcppnet::wyxsession parent;
    wyxcppnet::wyxsession* tls = h.ntp.async_connect(
        "0x01-0x01-c", "/ok", "127.0.0.1", nginx.port("plain"), true, 0, 0, &parent, true, false,
        [](wyxcppnet::wyxsession*, wyxcppnet::wyxsession*) {}, {}, {}, 5);
    EXPECT_EQ(nullptr, tls);
    EXPECT_EQ(0, h.ntp.live_count[wyxcppnet::nr_client].load());
    EXPECT_EQ(0, parent.async_count.load());
    EXPECT_EQ(0, parent.child_count.load());
    EXPECT_EQ(events_before, h.event_count());
}

}  // namespace
