/*
 * Tests the wyxmd dispatcher through framework_rig and a few hand-made parts. It covers
 * create_server's checks before any worker starts, the order events wait in with no workers, and
 * teardown that joins every thread and can run twice. It also covers worker start-up failure,
 * per-worker database interfaces, module registration, per-session module creation and client
 * creation. bare_md lets a test leave exactly one handler unbound. slow_dbi counts init and exit
 * calls through globals and delays thread_exit, so a dispatcher that frees interfaces before their
 * workers finish is caught by the sanitizers.
 */
#include "wyxmd/md.h"

#include "framework_rig.h"
#include "support/own_resources.h"

#include "wyxdbinone/wyxdbinone.h"
#include "wyxnetsrv/netsrv_records.h"
#include "wyxsession/wyxsession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace varnex_test;
using wyxcppnet::wyxmd;
using wyxcppnet::wyxsession;
using test_support::added;
using test_support::thread_ids;

namespace {

// A dispatcher whose handlers are bound one by one by the test.
class bare_md : public wyxmd {
public:
    // Empty overrides only fill in the virtuals; the handlers create_server checks are the members
    // set by bind_all_but.
    void onconnect(wyxsession*) override {}
    void onaccept(wyxsession*) override {}
    void onsend(wyxsession*) override {}
    void onrecv(wyxsession*) override {}
    void onclose(wyxsession*) override {}
    void onmodule(wyxsession*) override {}
    const std::string& name() override { return m_name; }

    // Binds every handler except the one at index skipped, in the array's order (0 accept through
    // 5 module). An index outside 0..5, as -2 and -1 in the test, binds them all.
    void bind_all_but(int skipped) {
        handler* handlers[] = {&m_onaccept, &m_onsend,    &m_onrecv,
                               &m_onclose,  &m_onconnect, &m_onmodule};
        for (int i = 0; i < 6; ++i)
            if (i != skipped)
                *handlers[i] = [](wyxsession*) {};
    }

private:
    std::string m_name = "bare";
};

// Database interfaces whose thread_init fails for a chosen worker, and whose
// thread_exit takes its time, so that a dispatcher deleting them too early
// is caught by the sanitizers.
std::atomic<int> g_inits{0};
// Number of the thread_init call that fails, counted from 1 across all workers. The value 0 never
// matches, because the count is incremented before the compare.
std::atomic<int> g_fail_init_at{0};
std::atomic<int> g_exits{0};
// Live slow_dbi objects; must be back to 0 once the rig is destroyed.
std::atomic<int> g_alive{0};
std::atomic<int> g_configured_exits{0};  // thread_exit calls that found the configuration

class slow_dbi : public wyxcppbase::wyxdbinone {
public:
    slow_dbi() { ++g_alive; }
    ~slow_dbi() override { --g_alive; }
    // Pre-increment, then compare: with g_fail_init_at 3, the first two inits succeed and the
    // third returns -1.
    int thread_init() override { return ++g_inits == g_fail_init_at ? -1 : 0; }
    // The sleep widens the window in which a dispatcher that deleted the interface early would be
    // caught.
    void thread_exit() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++g_exits;
        // Counts only exits of interfaces that received the host from g_dbi_info.
        if (m_info.host == "127.0.0.1")
            ++g_configured_exits;
    }
};

// Factory set as m_rdbi_entry or m_ldbi_entry; each worker gets its own object from it, and
// g_alive checks that all of them are deleted.
wyxcppbase::wyxdbi* slow_dbi_create() { return new slow_dbi(); }

}  // namespace

// create_server refuses to start with a part or a handler missing, before
// any worker starts.
TEST(md_create_server, refuses_missing_parts_and_handlers) {
    test_transport ntp(1);
    wyxcppnet::wyxbtpnone btp(&ntp);
    // missing -2 removes the transport and -1 the second layer, while 0 to 5 drop one handler by
    // bind_all_but's index. Every case must fail with no worker made and m_running left false.
    for (int missing = -2; missing < 6; ++missing) {
        bare_md md;
        md.m_ntp = missing == -2 ? nullptr : &ntp;
        md.m_btp = missing == -1 ? nullptr : &btp;
        md.bind_all_but(missing);
        EXPECT_EQ(md.create_server({}, {}, 2), -1) << missing;
        EXPECT_TRUE(md.m_workers.empty()) << missing;
        EXPECT_FALSE(md.m_running) << missing;
    }
}

TEST(md_create_server, listener_only_with_addresses_and_ports) {
    struct row {
        std::vector<std::string> ipaddrs;
        std::vector<uint16_t> ports;
        int listen_result;
        int expected;
        int listens;
    } rows[] = {
        {{}, {}, 0, 0, 0},
        {{"127.0.0.1"}, {}, 0, 0, 0},
        {{}, {61001}, 0, 0, 0},
        {{"127.0.0.1"}, {61001}, 0, 0, 1},
        {{"127.0.0.1"}, {61001}, -1, -1, 1},
    };
    // listen runs only when both lists are non-empty. accept follows only a listen that succeeded,
    // and a failed listen fails the whole start.
    for (const row& r : rows) {
        framework_rig rig(1);
        rig.ntp->listen_result = r.listen_result;
        EXPECT_EQ(rig.md->create_server(r.ipaddrs, r.ports, 1), r.expected);
        EXPECT_EQ(rig.ntp->listen_calls, r.listens);
        EXPECT_EQ(rig.ntp->accept_calls, r.expected == 0 ? r.listens : 0);
        EXPECT_EQ(rig.md->m_running.load(), r.expected == 0);
    }
}

TEST(md_create_server, second_call_while_running_changes_nothing) {
    framework_rig rig(1);
    ASSERT_EQ(rig.start(2), 0);
    // A second start while running returns -1 and keeps the two workers and the transport's link
    // back to the dispatcher.
    EXPECT_EQ(rig.start(3), -1);
    EXPECT_EQ(rig.md->m_workers.size(), 2u);
    EXPECT_EQ(rig.md->m_ntp->md, rig.md);
}

// With no worker, events wait in the queue in the order of the posts.
TEST(md_post, zero_workers_keeps_events_in_order) {
    framework_rig rig(1);
    // Zero workers, so nothing drains m_events.
    ASSERT_EQ(rig.start(0), 0);
    wyxsession a, b;
    for (int i = 0; i < 5; ++i) {
        rig.md->post(&a, i);
        rig.md->post(&b, 10 + i);
    }
    // Read under m_queue_mutex, the lock that guards m_events.
    boost::mutex::scoped_lock lock(rig.md->m_queue_mutex);
    ASSERT_EQ(rig.md->m_events.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(rig.md->m_events[i].session, i % 2 == 0 ? &a : &b);
        // Event i came from loop i / 2: for i = 5 it is b's event 10 + 2 = 12.
        EXPECT_EQ(rig.md->m_events[i].na, (i % 2 == 0 ? 0 : 10) + i / 2);
        // post without a bsid leaves it empty.
        EXPECT_TRUE(rig.md->m_events[i].bsid.empty());
    }
}

// Teardown leaves no worker thread behind, also when called twice.
TEST(md_destroy_server, joins_every_worker_and_is_repeatable) {
    const std::set<pid_t> before = thread_ids();
    {
        framework_rig rig(2);
        ASSERT_EQ(rig.start(16), 0);
        const std::set<pid_t> started = added(before, thread_ids());
        EXPECT_EQ(started.size(), 16u + 2u) << "16 workers and 2 I/O threads";
        rig.md->destroy_server();
        EXPECT_TRUE(test_support::threads_gone(started));
        EXPECT_TRUE(rig.md->m_workers.empty());
        // The second teardown still reaches the transport: stop_calls counts both calls.
        rig.md->destroy_server();
        EXPECT_EQ(rig.ntp->stop_calls, 2);
    }
}

// A worker whose start-up fails: the start fails, the workers that did start
// run until teardown, and no database interface is deleted while its
// worker still uses it.
TEST(md_create_server, failed_worker_start_up) {
    // With two interfaces per worker, fail_at 1 or 2 fails worker 0, so no worker is kept. fail_at
    // 5 or 6 fails worker 2, so workers 0 and 1 stay until teardown.
    for (int fail_at : {1, 2, 5, 6}) {
        g_inits = 0;
        g_exits = 0;
        g_fail_init_at = fail_at;
        {
            framework_rig rig(1);
            rig.md->m_rdbi_entry = &slow_dbi_create;
            rig.md->m_ldbi_entry = &slow_dbi_create;
            // Two interfaces per worker: init number fail_at belongs to worker (fail_at - 1) / 2.
            EXPECT_EQ(rig.start(4), -1) << fail_at;
            EXPECT_EQ(rig.md->m_workers.size(), static_cast<size_t>((fail_at - 1) / 2))
                << fail_at;
            EXPECT_FALSE(rig.md->m_running);
        }
        // Outside the rig's scope every slow_dbi must have been deleted.
        EXPECT_EQ(g_alive, 0) << fail_at;
    }
}

TEST(md_create_server, worker_dbis_get_their_configuration) {
    wyxcppbase::dbi_info info;
    info.name = "db.test";
    info.host = "127.0.0.1";
    // The entry is found by the name set in m_rdbi_name below, and it stays in g_dbi_info after
    // the test.
    wyxcppbase::g_dbi_info.emplace(info.name, info);
    g_fail_init_at = 0;
    g_exits = 0;
    framework_rig rig(1);
    rig.md->m_rdbi_entry = &slow_dbi_create;
    rig.md->m_rdbi_name = "db.test";
    ASSERT_EQ(rig.start(2), 0);
    ASSERT_EQ(rig.md->m_workers.size(), 2u);
    for (auto& worker : rig.md->m_workers)
        EXPECT_EQ(worker.second.size(), 2u) << "the remote interface and the null local key";
    // Reset after start, so the count covers teardown only.
    g_configured_exits = 0;
    rig.md->destroy_server();
    EXPECT_EQ(g_exits, 4) << "each worker ends its interface, then teardown once more";
    EXPECT_EQ(g_configured_exits, 4) << "each worker copied the configuration in";
}

TEST(md_register_module, first_registration_of_a_bsid_wins) {
    framework_rig rig(1);
    wyxcppnet::module_info other;
    other.name = "other";
    // A second registration of k_test_bsid is ignored: the entry keeps the rig's name, note and
    // factory.
    rig.md->register_module(other, k_test_bsid, "second", nullptr);
    ASSERT_EQ(rig.md->m_modules.count(k_test_bsid), 1u);
    const wyxmd::module_entry& entry = rig.md->m_modules[k_test_bsid];
    EXPECT_EQ(entry.name, "test.module");
    EXPECT_EQ(entry.note, "test note");
    EXPECT_EQ(entry.create, &test_module_create);
    // No instance exists until create_module makes one.
    EXPECT_EQ(entry.instance, nullptr);
}

class md_create_module : public ::testing::Test {
protected:
    void SetUp() override {
        probe().reset();
        // The session points at the rig's dispatcher, and probe is reset so that created and
        // deleted count only this test.
        session.m_md = rig.md;
    }
    void TearDown() override {
        // Deletes whatever module the test left on the session and clears the pointer, so the
        // session does not keep a dangling one.
        delete session.module();
        session.m_module = nullptr;
    }
    framework_rig rig{1};
    wyxsession session;
};

TEST_F(md_create_module, same_bsid_keeps_the_instance) {
    ASSERT_EQ(rig.md->create_module(&session, k_test_bsid), 0);
    wyxcppnet::wyxmodule* first = session.module();
    EXPECT_EQ(session.module_bsid, k_test_bsid);
    EXPECT_EQ(session.bs_note, "test note");
    // Asking again for the bsid already held returns 0 without a second factory call.
    ASSERT_EQ(rig.md->create_module(&session, k_test_bsid), 0);
    EXPECT_EQ(session.module(), first);
    EXPECT_EQ(probe().created, 1);
}

TEST_F(md_create_module, other_bsid_releases_the_old_module_even_when_lookup_fails) {
    wyxcppnet::wyxbtpnone other_layer(rig.ntp);
    other_layer.name = "wyxbtpother";
    // A layer with a different name makes the lookup of the second bsid fail; the old module is
    // still detached and deleted.
    rig.md->m_btp = &other_layer;
    ASSERT_EQ(rig.md->create_module(&session, k_test_bsid), 0);
    EXPECT_EQ(rig.md->create_module(&session, "0x09-0x09-c"), -1);
    EXPECT_EQ(session.module(), nullptr);
    EXPECT_EQ(probe().detached, 1);
    EXPECT_EQ(probe().deleted, 1);
    // Restores the rig's layer before other_layer goes out of scope.
    rig.md->m_btp = rig.btp;
}

TEST_F(md_create_module, unknown_bsid_with_headless_layer_takes_the_smallest) {
    wyxcppnet::module_info info;
    info.name = "later";
    // With an empty bsid, create_module picks a registered bsid and writes it back into
    // session.bsid. k_test_bsid must win over this later registration.
    rig.md->register_module(info, "0x02-0x01-c", "", &test_module_create);
    session.bsid = "";
    ASSERT_EQ(rig.md->create_module(&session, session.bsid), 0);
    EXPECT_EQ(session.bsid, k_test_bsid);
    EXPECT_EQ(session.module_bsid, k_test_bsid);
}

TEST_F(md_create_module, failures) {
    // Empty registry with the headless layer.
    bare_md empty;
    empty.m_btp = rig.btp;
    session.m_md = &empty;
    // With nothing registered the lookup fails and returns -1.
    EXPECT_EQ(empty.create_module(&session, "x"), -1);
    session.m_md = rig.md;
    // Factory answers null.
    probe().fail_creates = 1;
    EXPECT_EQ(rig.md->create_module(&session, k_test_bsid), -1);
    EXPECT_EQ(session.module(), nullptr);
    EXPECT_TRUE(session.module_bsid.empty());
}

TEST(md_create_client, needs_a_transport_and_reports_its_failure) {
    bare_md md;
    // Without a transport create_client returns null.
    EXPECT_EQ(md.create_client("b", "/", "h", 80, false, 0, 0, nullptr, false, false, {}, {}, {}),
              nullptr);
    framework_rig rig(1);
    // connect_fails makes the transport's connect fail, and the request returns null.
    rig.ntp->connect_fails = 1;
    EXPECT_EQ(rig.request({}, {}, {}), nullptr);
    // pclosec without a parent is refused by the transport.
    EXPECT_EQ(rig.request({}, {}, {}, nullptr, true), nullptr);
}
