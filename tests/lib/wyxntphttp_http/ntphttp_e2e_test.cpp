/*
 * Runs whole requests through the dispatcher stack against a local nginx. The service class builds
 * a wyxntphttp transport, puts the btpnone framing layer over it, and adds an mdgeneral registry
 * holding the common.mr0101c module. create_client sends each request, and the completion callback
 * passes the session's errcode, errstr and body back through a promise. The tests cover a 200, a
 * 404, a refused port, the return of client sessions to the pool, and a connect into a black hole
 * that ends in the connect-timeout error.
 */
#include "wyxntphttp/ntphttp.h"

#include "module/common/common.mr0101c/common.mr0101c.h"
#include "support/loopback_port.h"
#include "support/nginx_server.h"
#include "support/wait_until.h"
#include "transport_harness.h"
#include "wyxbtpnone/btpnone.h"
#include "wyxmdgeneral/mdgeneral.h"
#include "wyxnetsrv/netsrv_records.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace {

using wyxcppnet::wyxsession;

// Filled inside the completion callback, so the test reads plain copies rather than the session
// itself.
struct finished {
    int errcode = 0;
    std::string errstr;
    std::string body;
};

// The real dispatcher, framing layer and in-memory module over the
// transport, torn down in the registry's order.
class service {
public:
    service() {
        // The cast to the concrete type lets the tests reach connect_timeout, live_count and
        // session_list.
        ntp = static_cast<wyxcppnet::wyxntphttp*>(wyxcppnet::wyxntphttp_create(2));
        btp = wyxcppnet::wyxbtpnone_create(ntp);
        md = wyxcppnet::wyxmdgeneral_create();
        // The registry gets both layers before the module is registered or the server is created.
        md->m_ntp = ntp;
        md->m_btp = btp;
        wyxcppnet::module_info info;
        info.name = "common.mr0101c";
        md->register_module(info, "0x01-0x01-c", "", wyxproduct::common_mr0101c_create);
    }
    // destroy_server runs while ntp and btp still exist; the objects are deleted only after it.
    ~service() {
        md->destroy_server();
        delete md;
        delete ntp;
        delete btp;
    }
    bool start() {
        // create_server runs only when btp->init returned 0.
        return btp->init(nullptr, nullptr) == 0 && md->create_server({}, {}, 2) == 0;
    }
    // What the request's completion callback saw; errcode -2 when it never ran.
    finished request(uint16_t port, const std::string& target) {
        // Held by a shared_ptr so the lambda's copy keeps the promise alive even after request has
        // stopped waiting and returned.
        auto seen = std::make_shared<std::promise<finished>>();
        auto on_finish = [seen](wyxsession*, wyxsession* s) {
            finished f;
            f.errcode = s->errcode;
            f.errstr = s->errstr;
            // With no socket on the session, the body stays empty.
            if (s->sock() != nullptr)
                f.body = transport_test::http_sock(s)->response().body();
            seen->set_value(f);
        };
        wyxsession* session = md->create_client("0x01-0x01-c", target, "127.0.0.1", port, false,
                                                0, 0, nullptr, false, false, {}, on_finish, {});
        if (session == nullptr)
            return {-2, "create_client failed", ""};
        auto result = seen->get_future();
        // If the callback never runs, the result is errcode -2 after 20 seconds instead of a hung
        // test.
        if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return {-2, "no completion", ""};
        return result.get();
    }

    wyxcppnet::wyxntphttp* ntp = nullptr;
    wyxcppnet::wyxbtp* btp = nullptr;
    wyxcppnet::wyxmd* md = nullptr;
};

TEST(ntphttp_e2e, requests_complete_through_the_dispatcher) {
    test_support::nginx_site site;
    site.name = "plain";
    site.routes = {{"/ok", 200, "hello"}, {"/missing", 404, "nope"}};
    test_support::nginx_server nginx({site});
    std::string error;
    ASSERT_TRUE(nginx.start(&error)) << error;

    service s;
    ASSERT_TRUE(s.start());
    finished ok = s.request(nginx.port("plain"), "/ok");
    EXPECT_EQ(0, ok.errcode) << ok.errstr;
    EXPECT_EQ("hello", ok.body);

    finished missing = s.request(nginx.port("plain"), "/missing");
    EXPECT_EQ(-1, missing.errcode);

    // A refused port: the callbacks still run and see -1.
    const uint16_t closed_port = test_support::free_port();
    finished refused = s.request(closed_port, "/ok");
    EXPECT_EQ(-1, refused.errcode);

    // The sessions went back to the pool and were reused.
    EXPECT_TRUE(test_support::wait_until(
        [&] { return s.ntp->live_count[wyxcppnet::nr_client].load() == 0; }));
    // Three requests leave at most four sessions in the list, so finished sessions were reused
    // rather than one being kept per request.
    EXPECT_LE(s.ntp->session_list.size(), 4u);
}

TEST(ntphttp_e2e, connect_timeout_reaches_the_callback) {
    transport_test::black_hole hole;
    if (hole.port() == 0)
        GTEST_SKIP() << "the kernel answered every SYN; no hanging connect to test";
    service s;
    // Set before start. The 1 shows up again in the expected errstr.
    s.ntp->connect_timeout = 1;
    ASSERT_TRUE(s.start());
    finished timed_out = s.request(hole.port(), "/");
    EXPECT_EQ(10060, timed_out.errcode);
    EXPECT_EQ("connect timeout with '1' seconds", timed_out.errstr);
}

}  // namespace
