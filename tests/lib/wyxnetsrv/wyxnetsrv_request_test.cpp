/*
 * End-to-end tests of asynchronous client requests against a local nginx that serves one small
 * file. The service starts once per suite, with the built-in GET module under one bsid and the
 * plug-in's module under another. Each request carries a request_record through a value slot and
 * three callbacks that count their calls and flag wrong order or a wrong slot. A test waits for
 * the release callback, then checks the counts, error code, status and body. all_sessions_back
 * then waits until the transport reports no live client session, which shows that every session
 * went back to the pool.
 */
#include "wyxnetsrv/wyxnetsrv.h"

#include "http_service.h"
#include "registry_fixture.h"

#include "support/loopback_port.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "wyxntphttp/wyxntp.h"
#include "wyxsockhttp/wyxsockhttp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using varnex_test::get_bsid;
using wyxcppnet::wyxnetsrv;
using wyxcppnet::wyxsession;

// Given to start_http_service as the id and passed with every request so the service is found by
// it.
const std::string service_id = "nsid.test.http";
// A second bsid whose module the service loads from the test plug-in.
const std::string plugin_bsid = "0x01-0x01-p";
// Written to small.txt; successful cases compare the received body with it byte for byte.
const std::string small_body = "hello from nginx\n";
// Refused without asking any DNS server (a label longer than 63 bytes).
const std::string unresolvable_host = std::string(70, 'a') + ".example";
// The value slot that carries the request's record.
constexpr int record_slot = 16;

// What the three callbacks of one request saw; each must run exactly once,
// in the order connect, finish, release.
struct request_record {
    std::atomic<int> connects{0};
    std::atomic<int> finishes{0};
    std::atomic<int> releases{0};
    // Counted whenever a callback finds that one due after it has already run.
    std::atomic<int> out_of_order{0};
    std::atomic<int> wrong_slot{0};
    // Starts at 99, which is neither 0 nor -1, so an errcode that on_finish never set cannot pass
    // either expectation.
    int errcode = 99;
    int status = 0;
    std::string body;
    // The two sessions on_finish received: equal for a plain request; for a child, first is the
    // parent.
    wyxsession* first = nullptr;
    wyxsession* second = nullptr;
};

// The request's own record, found through its value slot as a caller would.
request_record* record_of(wyxsession* session) {
    // The slot holds the record's address, stored there as an integer by request.
    return reinterpret_cast<request_record*>(session->values[record_slot].load());
}

// Only on_connect checks the slot, comparing it with the record its lambda captured; a mismatch
// means the session carries another request's value.
void on_connect(request_record* r, wyxsession*, wyxsession* s) {
    if (record_of(s) != r)
        ++r->wrong_slot;
    // Connect must run before both finish and release.
    if (r->finishes != 0 || r->releases != 0)
        ++r->out_of_order;
    ++r->connects;
}

void on_finish(request_record* r, wyxsession* first, wyxsession* s) {
    if (r->releases != 0)
        ++r->out_of_order;
    r->first = first;
    r->second = s;
    r->errcode = s->errcode;
    // Status and body are read only when the session still has a socket; otherwise they stay 0 and
    // empty.
    if (auto* sock = static_cast<wyxcppnet::wyxsockhttp*>(s->sock())) {
        r->status = static_cast<int>(sock->response().result_int());
        r->body = sock->response().body();
    }
    ++r->finishes;
}

void on_release(request_record* r, wyxsession*, wyxsession*) {
    if (r->finishes == 0)
        ++r->out_of_order;
    ++r->releases;
}

// The record's address goes in as the slot value and all three lambdas capture it by reference, so
// the record must outlive the release callback.
wyxsession* request(request_record& r, const std::string& host, std::uint16_t port,
                    const std::string& bsid, const std::string& target,
                    wyxsession* parent = nullptr) {
    // A child always closes with its parent, as the program's own children do.
    return wyxnetsrv::create_async_request(
        host, port, service_id, bsid, false, target, record_slot,
        reinterpret_cast<std::uint64_t>(&r), parent, parent != nullptr, false,
        [&r](wyxsession* a, wyxsession* b) { on_connect(&r, a, b); },
        [&r](wyxsession* a, wyxsession* b) { on_finish(&r, a, b); },
        [&r](wyxsession* a, wyxsession* b) { on_release(&r, a, b); });
}

// Release is the last callback of a request, so after this wait (20 seconds at most) every field
// of the record is settled.
bool released(const request_record& r) {
    return test_support::wait_until([&r] { return r.releases.load() != 0; },
                                    std::chrono::seconds(20));
}

void expect_ran_once(const request_record& r, const std::string& name) {
    EXPECT_EQ(1, r.connects.load()) << name;
    EXPECT_EQ(1, r.finishes.load()) << name;
    EXPECT_EQ(1, r.releases.load()) << name;
    EXPECT_EQ(0, r.out_of_order.load()) << name;
    EXPECT_EQ(0, r.wrong_slot.load()) << name;
}

// One nginx and one started service for the whole suite, torn down at its end.
class request_test : public ::testing::Test {
protected:
    // A failed ASSERT here only leaves this function; SetUp then finds no started service and
    // skips every test.
    static void SetUpTestSuite() {
        docroot = std::make_unique<test_support::temp_dir>("netsrv-docroot");
        ASSERT_TRUE(docroot->write_file("small.txt", small_body));
        test_support::nginx_site site;
        site.name = "http";
        site.docroot = docroot->path();
        nginx = std::make_unique<test_support::nginx_server>(
            std::vector<test_support::nginx_site>{site});
        std::string error;
        ASSERT_TRUE(nginx->start(&error)) << error;
        varnex_test::http_service_options options;
        options.id = service_id;
        options.plugin_bsid = plugin_bsid;
        // NETSRV_TEST_PLUGIN is a macro holding the plug-in library's path.
        options.plugin_path = NETSRV_TEST_PLUGIN;
        ASSERT_EQ(0, varnex_test::start_http_service(options));
    }
    static void TearDownTestSuite() {
        // The service is torn down before nginx stops.
        wyxnetsrv::destroy();
        nginx.reset();
        docroot.reset();
    }
    void SetUp() override {
        if (nginx == nullptr || wyxnetsrv::m_netsrvs.count(service_id) == 0)
            GTEST_SKIP() << "no service";
    }
    static std::uint16_t port() { return nginx->port("http"); }
    static wyxcppnet::wyxntp* transport() {
        return wyxnetsrv::m_netsrvs[service_id].ntp_instance;
    }
    static bool all_sessions_back() {
        return test_support::wait_until([] {
            // The count of live client sessions reaches zero only when every request's session has
            // gone back.
            return transport()->live_count[wyxcppnet::nr_client].load() == 0;
        });
    }

    static std::unique_ptr<test_support::temp_dir> docroot;
    static std::unique_ptr<test_support::nginx_server> nginx;
};

std::unique_ptr<test_support::temp_dir> request_test::docroot;
std::unique_ptr<test_support::nginx_server> request_test::nginx;

// The whole road: resolve, connect, module, completion callbacks, recycling.
TEST_F(request_test, responses_and_failures_reach_the_callbacks) {
    // A port found free with nothing listening, for the refused-connection case; 0 would mean none
    // was found.
    const std::uint16_t refused_port = test_support::free_port();
    ASSERT_NE(0, refused_port);
    const struct {
        const char* name;
        std::uint16_t port;
        std::string bsid;
        const char* target;
        int errcode;
        int status;  // 0: not looked at
        std::string body;
    } cases[] = {
        {"200 built-in module", port(), get_bsid, "/small.txt", 0, 200, small_body},
        {"200 plug-in module", port(), plugin_bsid, "/small.txt", 0, 200, small_body},
        // In memory only 200 succeeds; the answer is still there to read.
        {"404", port(), get_bsid, "/absent.txt", -1, 404, ""},
        {"refused port", refused_port, get_bsid, "/small.txt", -1, 0, ""},
    };
    // One record per case, sized before any request starts, so the addresses handed to the
    // callbacks never move.
    std::vector<request_record> records(sizeof cases / sizeof cases[0]);
    // Every request is started before any is awaited, so the four run at once.
    for (std::size_t i = 0; i < records.size(); ++i)
        ASSERT_NE(nullptr, request(records[i], "127.0.0.1", cases[i].port, cases[i].bsid,
                                   cases[i].target))
            << cases[i].name;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& c = cases[i];
        const request_record& r = records[i];
        ASSERT_TRUE(released(r)) << c.name;
        expect_ran_once(r, c.name);
        EXPECT_EQ(c.errcode, r.errcode) << c.name;
        // first equals second for each case here, since none has a parent.
        EXPECT_EQ(r.first, r.second) << c.name;
        if (c.status != 0) {
            EXPECT_EQ(c.status, r.status) << c.name;
        }
        // Bodies are compared only for successes; for the 404 only the status is checked.
        if (c.errcode == 0) {
            EXPECT_EQ(c.body, r.body) << c.name;
        }
    }
    EXPECT_TRUE(all_sessions_back());
}

TEST_F(request_test, an_unresolvable_name_gives_null_and_no_callback) {
    request_record r;
    // A name that cannot be resolved is refused at once with null; the live count of zero shows no
    // session was taken for it.
    EXPECT_EQ(nullptr, request(r, unresolvable_host, port(), get_bsid, "/small.txt"));
    EXPECT_EQ(0, transport()->live_count[wyxcppnet::nr_client].load());
    // A later request completes, so nothing of the refused one was queued before it.
    request_record later;
    ASSERT_NE(nullptr, request(later, "127.0.0.1", port(), get_bsid, "/small.txt"));
    ASSERT_TRUE(released(later));
    // Checked only after the later request released, so any late callback of the refused one would
    // already be counted.
    EXPECT_EQ(0, r.connects + r.finishes + r.releases);
}

// The GUI thread and workers call in at the same time.
TEST_F(request_test, requests_from_many_threads_all_complete) {
    constexpr int thread_count = 4;
    constexpr int per_thread = 16;
    // Sized before the threads start so none reallocates; thread t writes only records t*16 to
    // t*16+15, e.g. thread 2 uses 32 to 47.
    std::vector<request_record> records(thread_count * per_thread);
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                if (request(records[t * per_thread + i], "127.0.0.1", port(), get_bsid,
                            "/small.txt") == nullptr)
                    ++refused;
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Every one of the 64 calls must get a session; a null from any thread would be counted here.
    EXPECT_EQ(0, refused.load());
    for (auto& r : records) {
        ASSERT_TRUE(released(r));
        expect_ran_once(r, "threaded");
        EXPECT_EQ(0, r.errcode);
        EXPECT_EQ(small_body, r.body);
    }
    EXPECT_TRUE(all_sessions_back());
}

// A child (closing with its parent) started from its parent's on_connect reports the parent first, and
// the parent does not complete before the child's callbacks have run.
TEST_F(request_test, a_child_request_holds_its_parent_open) {
    request_record parent_record, child_record;
    std::atomic<wyxsession*> child{nullptr};
    std::atomic<int> child_started{0};
    // Runs as the parent's on_connect and starts the child from inside that callback, passing the
    // parent as the child's parent.
    auto start_child = [&](wyxsession*, wyxsession* parent) {
        ++parent_record.connects;
        child = request(child_record, "127.0.0.1", port(), get_bsid, "/small.txt", parent);
        ++child_started;
    };
    std::atomic<int> parent_released_early{0};
    wyxsession* parent = wyxnetsrv::create_async_request(
        "127.0.0.1", port(), service_id, get_bsid, false, "/small.txt", record_slot,
        reinterpret_cast<std::uint64_t>(&parent_record), nullptr, false, false, start_child,
        [&](wyxsession* a, wyxsession* b) { on_finish(&parent_record, a, b); },
        [&](wyxsession*, wyxsession*) {
            // Any parent release that comes before the child's release is counted as early.
            if (child_record.releases == 0)
                ++parent_released_early;
            ++parent_record.releases;
        });
    ASSERT_NE(nullptr, parent);
    // Waiting on the parent alone suffices only because the child holds it open; the child's own
    // wait follows.
    ASSERT_TRUE(released(parent_record));
    ASSERT_EQ(1, child_started.load());
    ASSERT_NE(nullptr, child.load());
    ASSERT_TRUE(released(child_record));
    expect_ran_once(child_record, "child");
    EXPECT_EQ(0, parent_released_early.load());
    EXPECT_EQ(0, child_record.errcode);
    // For the child, first is the parent's session and second its own, which the next two checks
    // pin down.
    EXPECT_NE(child_record.first, child_record.second);
    EXPECT_EQ(child.load(), child_record.second);
    EXPECT_EQ(parent_record.second, child_record.first);
    EXPECT_TRUE(all_sessions_back());
}

// Without callbacks a request still runs to its end and goes back to the pool.
TEST_F(request_test, a_request_without_callbacks_is_recycled) {
    // Slot 0, value 0 and empty callbacks: nothing observes this request, so only the pool's live
    // count shows that it ended.
    ASSERT_NE(nullptr, wyxnetsrv::create_async_request("127.0.0.1", port(), service_id,
                                                       get_bsid, false, "/small.txt", 0, 0,
                                                       nullptr, false, false, {}, {}, {}));
    EXPECT_TRUE(all_sessions_back());
}

}  // namespace
