#include "wyxmd/md.h"

#include "framework_rig.h"
#include "support/wait_until.h"

#include "log/wyxenv.h"
#include "wyxsession/wyxsession.h"
#include "wyxsockhttp/wyxsock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace varnex_test;
using wyxcppnet::session_callback;
using wyxcppnet::wyxsession;
using test_support::wait_until;

namespace {

// What a request's three callbacks saw; each must run exactly once.
struct request_log {
    std::atomic<int> connects{0};
    std::atomic<int> finishes{0};
    std::atomic<int> releases{0};
    std::atomic<int> modules_at_connect{-1};  // modules processed when on_connect ran
    std::atomic<bool> finish_before_release{false};
    std::atomic<bool> args_ok{true};
    std::atomic<int> errcode_at_finish{12345};
    std::atomic<uint32_t> circle_count_at_finish{0};
    wyxsession* expected_first = nullptr;  // the parent, or null for the session itself

    void check_args(wyxsession* first, wyxsession* second) {
        wyxsession* want = expected_first != nullptr ? expected_first : second;
        if (first != want)
            args_ok = false;
    }
    session_callback on_connect() {
        return [this](wyxsession* first, wyxsession* second) {
            check_args(first, second);
            modules_at_connect = probe().processed.load();
            ++connects;
        };
    }
    session_callback on_finish() {
        return [this](wyxsession* first, wyxsession* second) {
            check_args(first, second);
            errcode_at_finish = second->errcode;
            circle_count_at_finish = second->circle_count.load();
            ++finishes;
        };
    }
    session_callback on_release() {
        return [this](wyxsession* first, wyxsession* second) {
            check_args(first, second);
            finish_before_release = finishes.load() == 1;
            ++releases;
        };
    }
};

class worker_loop : public ::testing::Test {
protected:
    void SetUp() override {
        probe().reset();
        // Short waits keep the rounds fast; the limit stays out of the way.
        wyxcppbase::env_set("empty.circle.sleep.time", "2");
        wyxcppbase::env_set("empty.circle.limit.count", "40960");
    }
};

bool queue_empty(framework_rig& rig) {
    boost::mutex::scoped_lock lock(rig.md->m_queue_mutex);
    return rig.md->m_events.empty();
}

}  // namespace

// The client road: connect, send, receive, completion, recycling.
TEST_F(worker_loop, client_road_completes_once_and_recycles) {
    framework_rig rig;
    ASSERT_EQ(rig.start(4), 0);
    request_log log;
    wyxsession* s = rig.request(log.on_connect(), log.on_finish(), log.on_release());
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->index, 0u);

    ASSERT_TRUE(wait_until([&] { return rig.is_free(s); }));
    EXPECT_EQ(log.connects, 1);
    EXPECT_EQ(log.modules_at_connect, 0) << "on_connect runs before the connect handler";
    EXPECT_EQ(log.finishes, 1);
    EXPECT_EQ(log.releases, 1);
    EXPECT_TRUE(log.finish_before_release);
    EXPECT_TRUE(log.args_ok) << "a top-level session's callbacks get (session, session)";
    EXPECT_EQ(log.errcode_at_finish, 0);
    EXPECT_EQ(probe().processed, 3);
    EXPECT_EQ(probe().created, 1);
    EXPECT_EQ(probe().detached, 1);
    EXPECT_EQ(probe().deleted, 1);
    EXPECT_EQ(rig.ntp->live_count[wyxcppnet::nr_client].load(), 0);
    EXPECT_EQ(s->sock(), nullptr);
    EXPECT_EQ(s->module(), nullptr);
    EXPECT_EQ(s->busy.load(), 0);
    EXPECT_EQ(s->async_count.load(), 0) << "reset by the pool";
}

// Released sessions are reused first released, first reused; index 0 never.
TEST_F(worker_loop, pool_reuses_first_released_first) {
    framework_rig rig;
    ASSERT_EQ(rig.start(2), 0);
    request_log a, b;
    wyxsession* first = rig.request({}, a.on_finish(), {});
    ASSERT_TRUE(wait_until([&] { return rig.is_free(first); }));
    wyxsession* second = rig.request({}, b.on_finish(), {});
    // The pool had one free session: the same one comes back.
    EXPECT_EQ(second, first);
    ASSERT_TRUE(wait_until([&] { return rig.is_free(second); }));

    // Two in use at once, released in a known order.
    rig.ntp->hold_if = [](wyxsession*, int slot) { return slot == wyxcppnet::async_slot_recv; };
    request_log c, d;
    wyxsession* x = rig.request({}, c.on_finish(), {});
    wyxsession* y = rig.request({}, d.on_finish(), {});
    ASSERT_NE(x, y);
    EXPECT_NE(x->index, 0u);
    EXPECT_NE(y->index, 0u);
    ASSERT_TRUE(wait_until([&] { return rig.ntp->held_count() == 2; }));
    rig.ntp->hold_if = nullptr;
    rig.ntp->release_held();
    ASSERT_TRUE(wait_until([&] { return rig.free_sessions() == 2; }));
    const uint32_t first_free = rig.ntp->free_indexes.front();
    request_log e;
    wyxsession* z = rig.request({}, e.on_finish(), {});
    EXPECT_EQ(z->index, first_free);
    ASSERT_TRUE(wait_until([&] { return rig.free_sessions() == 2; }));
}

// Many requests from several threads: each completes exactly once and no
// session is ever handled by two workers at once.
TEST_F(worker_loop, concurrent_requests_one_worker_per_session) {
    framework_rig rig(4);
    ASSERT_EQ(rig.start(16), 0);
    probe().hold_ms = 1;  // widen the window in which a completion meets a busy session
    constexpr int k_threads = 4;
    constexpr int k_per_thread = 40;
    std::vector<std::unique_ptr<request_log>> logs;
    for (int i = 0; i < k_threads * k_per_thread; ++i)
        logs.emplace_back(new request_log);

    std::vector<std::thread> threads;
    std::atomic<int> started{0};
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_per_thread; ++i) {
                request_log& log = *logs[t * k_per_thread + i];
                if (rig.request(log.on_connect(), log.on_finish(), log.on_release()) != nullptr)
                    ++started;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_EQ(started, k_threads * k_per_thread);
    ASSERT_TRUE(wait_until(
        [&] {
            for (auto& log : logs)
                if (log->releases.load() != 1)
                    return false;
            return true;
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(wait_until([&] { return rig.free_sessions() == rig.ntp->session_list.size() - 1; }));
    for (auto& log : logs) {
        EXPECT_EQ(log->connects, 1);
        EXPECT_EQ(log->finishes, 1);
        EXPECT_TRUE(log->finish_before_release);
    }
    EXPECT_EQ(probe().overlaps, 0);
    EXPECT_EQ(probe().created, probe().deleted);
    EXPECT_EQ(probe().created, probe().detached);
    // Every event here is the framework's own: none may meet a held session,
    // the close each completion queues included.
    EXPECT_EQ(rig.rounds.total(), 0u);
}

// The completion of an operation a round started, raised while the module
// that started it still runs, waits for that round instead of meeting the
// held session: no back-off round, and the road goes on in order.
TEST_F(worker_loop, own_completion_waits_for_the_round_that_started_it) {
    const struct {
        int step;         // the module holds the session at this step
        int completions;  // reported by the transport once its operation is done
        const char* what;
    } rows[] = {
        {1, 2, "the send completes while step 1 runs"},
        {2, 3, "the receive completes while step 2 runs"},
    };
    for (const auto& row : rows) {
        probe().reset();
        framework_rig rig;
        ASSERT_EQ(rig.start(4), 0);
        // Held until the completion was raised and no queued event is left.
        probe().hold_while = [&rig, &row](wyxsession*, int step) {
            return step == row.step &&
                   (rig.ntp->completions.load() < row.completions || !queue_empty(rig));
        };
        request_log log;
        wyxsession* s = rig.request(log.on_connect(), log.on_finish(), log.on_release());
        ASSERT_TRUE(wait_until([&] { return rig.is_free(s); })) << row.what;
        EXPECT_EQ(probe().hold_timeouts, 0) << row.what;
        EXPECT_EQ(log.finishes, 1) << row.what;
        EXPECT_EQ(log.releases, 1) << row.what;
        EXPECT_EQ(log.errcode_at_finish, 0) << row.what;
        EXPECT_EQ(log.circle_count_at_finish, 0u) << row.what;
        EXPECT_EQ(rig.rounds.total(), 0u) << row.what;
        EXPECT_EQ(probe().processed, 3) << row.what;
        EXPECT_EQ(probe().overlaps, 0) << row.what;
    }
}

// An event raised elsewhere for a session that a running module holds (here
// a close, queued the way a peer queues one) is a real collision: it goes
// round after round, each after the sleep and counted, until the module
// lets go; then the session closes and is recycled.
TEST_F(worker_loop, event_from_elsewhere_waits_in_rounds_for_a_running_module) {
    framework_rig rig;
    ASSERT_EQ(rig.start(4), 0);
    std::atomic<bool> module_done{false};
    probe().hold_while = [&](wyxsession*, int step) { return step == 3 && !module_done; };
    request_log log;
    wyxsession* s = rig.request({}, log.on_finish(), log.on_release());
    ASSERT_TRUE(wait_until([] { return probe().holding.load() == 1; }));
    s->async_count.fetch_add(1);
    rig.md->post(s, wyxcppnet::na_close);
    ASSERT_TRUE(rig.rounds.wait_for(s, 1, 3));
    module_done = true;

    ASSERT_TRUE(wait_until([&] { return rig.is_free(s); }));
    EXPECT_EQ(log.finishes, 1);
    EXPECT_EQ(log.releases, 1);
    const auto rounds = rig.rounds.of(s);
    ASSERT_GE(rounds.size(), 3u);
    for (size_t i = 0; i < rounds.size(); ++i) {
        EXPECT_EQ(rounds[i].kind, 1) << i;
        EXPECT_EQ(rounds[i].na, wyxcppnet::na_close) << i;
        EXPECT_EQ(rounds[i].circle_count, i + 1) << "counted once per round";
        EXPECT_FALSE(rounds[i].past_limit) << i;
    }
    EXPECT_GE(log.circle_count_at_finish.load(), 3u);
    EXPECT_EQ(s->circle_count.load(), 0u) << "reset when recycled";
}

// A failed connect still runs on_connect (which reads the code), reaches no
// module, and the session completes with the code.
TEST_F(worker_loop, failed_connect_runs_on_connect_and_completes) {
    framework_rig rig;
    ASSERT_EQ(rig.start(2), 0);
    rig.ntp->connect_errcode = wyxcppnet::session_timeout;
    request_log log;
    wyxsession* s = rig.request(log.on_connect(), log.on_finish(), log.on_release());
    ASSERT_TRUE(wait_until([&] { return rig.is_free(s); }));
    EXPECT_EQ(log.connects, 1);
    EXPECT_EQ(log.finishes, 1);
    EXPECT_EQ(log.releases, 1);
    EXPECT_EQ(log.errcode_at_finish, wyxcppnet::session_timeout);
    EXPECT_EQ(probe().created, 0);
}

// Exceptions are caught per round; the session is still completed and recycled.
TEST_F(worker_loop, throwing_callback_or_module_is_recycled) {
    framework_rig rig;
    ASSERT_EQ(rig.start(2), 0);

    // on_finish throws: on_release still runs once, the module goes, the
    // close round recycles the session.
    std::atomic<int> finishes{0}, releases{0};
    wyxsession* s = rig.request(
        {},
        [&](wyxsession*, wyxsession*) {
            ++finishes;
            throw std::runtime_error("callback failed");
        },
        [&](wyxsession*, wyxsession*) { ++releases; });
    ASSERT_TRUE(wait_until([&] { return rig.is_free(s); }));
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(probe().deleted, 1);
    EXPECT_EQ(probe().detached, 1);

    // The module throws at its first step: the requester sees a failure,
    // not a success, and the session is recycled.
    probe().reset();
    probe().throw_step = 1;
    request_log log;
    wyxsession* t = rig.request(log.on_connect(), log.on_finish(), log.on_release());
    ASSERT_TRUE(wait_until([&] { return rig.is_free(t) && log.releases == 1; }));
    EXPECT_EQ(log.finishes, 1);
    EXPECT_EQ(log.errcode_at_finish, -1);
    EXPECT_EQ(probe().deleted, 1);

    // The module fails its first step: completes with -1 as well.
    probe().reset();
    probe().fail_step = 1;
    request_log failed;
    wyxsession* u = rig.request({}, failed.on_finish(), failed.on_release());
    ASSERT_TRUE(wait_until([&] { return rig.is_free(u) && failed.releases == 1; }));
    EXPECT_EQ(failed.errcode_at_finish, -1);
}

// A child with pclosec completes while its parent waits for a receive: the
// child's callbacks get (parent, child), the parent is told to close and
// completes after the child; both go back to the pool.
TEST_F(worker_loop, child_completing_closes_its_parent) {
    framework_rig rig;
    ASSERT_EQ(rig.start(4), 0);
    request_log parent_log;
    request_log child_log;
    std::atomic<wyxsession*> child{nullptr};
    std::atomic<int> child_finishes_before_parent{-1};

    session_callback parent_connect = [&](wyxsession* first, wyxsession* self) {
        parent_log.check_args(first, self);
        ++parent_log.connects;
        child_log.expected_first = self;
        child = rig.request(child_log.on_connect(), child_log.on_finish(),
                            child_log.on_release(), self, true, "/child");
    };
    session_callback parent_finish = [&](wyxsession* first, wyxsession* self) {
        parent_log.check_args(first, self);
        child_finishes_before_parent = child_log.finishes.load();
        ++parent_log.finishes;
    };
    // Hold the parent's receive: a session without a parent that has a child.
    // Both wait on the transport first: the child on its send, the parent on
    // its receive; then the child alone goes on.
    rig.ntp->hold_if = [&](wyxsession* s, int slot) {
        return (slot == wyxcppnet::async_slot_recv && s->url == "/parent") ||
               (slot == wyxcppnet::async_slot_send && s->url == "/child");
    };
    wyxsession* p = rig.request(parent_connect, parent_finish, parent_log.on_release(), nullptr,
                                false, "/parent");
    // The child pointer is stored by the parent's worker once the request
    // returned: wait for it too.
    ASSERT_TRUE(wait_until([&] { return rig.ntp->held_count() == 2 && child.load() != nullptr; }));
    rig.ntp->release_held(child.load());

    ASSERT_TRUE(wait_until([&] { return rig.is_free(child.load()); }));
    EXPECT_EQ(child_log.finishes, 1);
    EXPECT_EQ(child_log.releases, 1);
    EXPECT_TRUE(child_log.args_ok) << "a child's callbacks get (parent, child)";
    EXPECT_EQ(parent_log.finishes, 0) << "the parent's receive is still in flight";

    rig.ntp->release_held();
    ASSERT_TRUE(wait_until([&] { return rig.is_free(p); }));
    EXPECT_EQ(parent_log.finishes, 1);
    EXPECT_EQ(parent_log.releases, 1);
    EXPECT_EQ(child_finishes_before_parent, 1);
    EXPECT_TRUE(parent_log.args_ok);
}

// A parent that completes first detaches its child and gives it a close
// event; the child's close waits, round after round with the session held,
// for its send (kind 2, before the cancel) or its receive (kind 3, after
// it); once the operation completes both are recycled, and the raw socket
// was cancelled once however many rounds there were.
TEST_F(worker_loop, parent_completing_closes_its_child_once_its_operation_ends) {
    const struct {
        int held_slot;
        int kind;
    } rows[] = {
        {wyxcppnet::async_slot_send, 2},
        {wyxcppnet::async_slot_recv, 3},
    };
    for (const auto& row : rows) {
        probe().reset();
        framework_rig rig;
        rig.ntp->raw_tcp = true;
        // Both wait on the transport, the parent on its receive; then the
        // parent alone goes on.
        rig.ntp->hold_if = [&row](wyxsession* s, int slot) {
            return s->url == "/child" ? slot == row.held_slot
                                      : slot == wyxcppnet::async_slot_recv;
        };
        ASSERT_EQ(rig.start(4), 0);
        std::atomic<wyxsession*> child{nullptr};
        request_log parent_log;
        session_callback parent_connect = [&](wyxsession*, wyxsession* self) {
            ++parent_log.connects;
            // No callbacks: the parent does not wait for the child's.
            child = rig.request({}, {}, {}, self, true, "/child");
        };
        wyxsession* p =
            rig.request(parent_connect, parent_log.on_finish(), parent_log.on_release());
        ASSERT_TRUE(wait_until(
            [&] { return rig.ntp->held_count() == 2 && child.load() != nullptr; }))
            << row.kind;
        rig.ntp->release_held(p);
        ASSERT_TRUE(wait_until([&] { return parent_log.finishes == 1; })) << row.kind;
        ASSERT_TRUE(rig.rounds.wait_for(child.load(), row.kind, 3)) << row.kind;
        EXPECT_FALSE(rig.is_free(child.load())) << row.kind;

        rig.ntp->release_held();
        ASSERT_TRUE(wait_until([&] { return rig.is_free(p) && rig.is_free(child.load()); }))
            << row.kind;
        EXPECT_EQ(parent_log.releases, 1) << row.kind;
        EXPECT_EQ(probe().created, probe().deleted) << row.kind;
        uint32_t expected_count = 0;
        for (const auto& r : rig.rounds.of(child.load())) {
            if (r.kind == 1)
                continue;  // the completion may meet its close round: a real collision
            EXPECT_EQ(r.kind, row.kind);
            EXPECT_FALSE(r.past_limit);
            EXPECT_GT(r.circle_count, expected_count);
            expected_count = r.circle_count;
        }
    }
}

// A child with close-with-parent that completes while a running module holds
// its parent stays attached and waits in kind 4 rounds, without the hold;
// once the parent is free the child detaches, the parent is told to close,
// and both are recycled with every callback run once. The parent's peer
// closing then queues a close for the child beside the child's own, and a
// worker may take one while another holds the child for the other: a busy
// round of a close, and only then.
TEST_F(worker_loop, child_waits_for_its_held_parent_in_rounds) {
    framework_rig rig;
    ASSERT_EQ(rig.start(4), 0);
    std::atomic<wyxsession*> parent{nullptr};
    std::atomic<wyxsession*> child{nullptr};
    std::atomic<bool> parent_done{false};
    probe().hold_while = [&](wyxsession* s, int step) {
        // From the round that makes the child on: held before the child exists.
        return s == parent.load() && step == 1 && !parent_done;
    };
    request_log parent_log;
    request_log child_log;
    session_callback parent_connect = [&](wyxsession*, wyxsession* self) {
        ++parent_log.connects;
        parent = self;
        child_log.expected_first = self;
        child = rig.request({}, child_log.on_finish(), child_log.on_release(), self, true,
                            "/child");
    };
    wyxsession* p = rig.request(parent_connect, parent_log.on_finish(), parent_log.on_release());
    ASSERT_TRUE(wait_until([&] { return child_log.releases == 1 && child.load() != nullptr; }));
    ASSERT_TRUE(rig.rounds.wait_for(child.load(), 4, 2));
    EXPECT_FALSE(rig.is_free(child.load())) << "still attached to its held parent";
    EXPECT_EQ(parent_log.finishes, 0);
    const std::vector<round_recorder::round> while_held = rig.rounds.of(child.load());
    parent_done = true;

    ASSERT_TRUE(wait_until([&] { return rig.is_free(p) && rig.is_free(child.load()); }));
    EXPECT_EQ(probe().hold_timeouts, 0);
    EXPECT_EQ(parent_log.finishes, 1);
    EXPECT_EQ(parent_log.releases, 1);
    EXPECT_EQ(child_log.finishes, 1);
    EXPECT_TRUE(child_log.args_ok) << "a child's callbacks get (parent, child)";
    for (const auto& r : while_held)
        EXPECT_EQ(r.kind, 4);
    for (const auto& r : rig.rounds.of(child.load())) {
        EXPECT_TRUE(r.kind == 4 || (r.kind == 1 && r.na == wyxcppnet::na_close))
            << "kind " << r.kind << ", na " << r.na;
    }
}

// Several parents with children closing each other at the same moment:
// peers are only tried, so nothing deadlocks and everything is recycled.
TEST_F(worker_loop, parents_and_children_closing_together_do_not_deadlock) {
    framework_rig rig(4);
    ASSERT_EQ(rig.start(8), 0);
    constexpr int k_parents = 20;
    std::vector<std::unique_ptr<request_log>> parents, children;
    for (int i = 0; i < k_parents; ++i) {
        parents.emplace_back(new request_log);
        children.emplace_back(new request_log);
    }
    for (int i = 0; i < k_parents; ++i) {
        request_log* child_log = children[i].get();
        session_callback connect = [&rig, child_log](wyxsession*, wyxsession* self) {
            child_log->expected_first = self;
            rig.request({}, child_log->on_finish(), child_log->on_release(), self, true);
        };
        ASSERT_NE(rig.request(connect, parents[i]->on_finish(), parents[i]->on_release()),
                  nullptr);
    }
    // Children may reuse sessions their neighbours gave back: count callbacks.
    ASSERT_TRUE(wait_until(
        [&] {
            for (int i = 0; i < k_parents; ++i)
                if (parents[i]->releases != 1 || children[i]->releases != 1)
                    return false;
            return true;
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(wait_until([&] { return rig.free_sessions() == rig.ntp->session_list.size() - 1; }));
    for (int i = 0; i < k_parents; ++i) {
        EXPECT_EQ(parents[i]->finishes, 1);
        EXPECT_EQ(parents[i]->releases, 1);
        EXPECT_EQ(children[i]->finishes, 1);
        EXPECT_EQ(children[i]->releases, 1);
        EXPECT_TRUE(children[i]->args_ok);
    }
}

// An accepted session goes straight to its module and ends with the
// service's callback.
TEST_F(worker_loop, accepted_session_is_served_and_recycled) {
    framework_rig rig;
    std::atomic<int> service_calls{0};
    rig.ntp->netsrv_callback = [&](wyxsession* first, wyxsession* second) {
        EXPECT_EQ(first, second);
        ++service_calls;
    };
    ASSERT_EQ(rig.start(2), 0);
    wyxsession* s = rig.ntp->accept_one();
    ASSERT_TRUE(wait_until([&] { return rig.is_free(s); }));
    EXPECT_EQ(service_calls, 1);
    EXPECT_EQ(probe().created, 1);
    EXPECT_EQ(probe().deleted, 1);
}

// Teardown with a session still waiting for its receive: the workers end,
// nothing runs afterwards, and the transport deletes the session.
TEST_F(worker_loop, teardown_with_session_in_flight) {
    std::atomic<int> finishes{0};
    {
        framework_rig rig;
        ASSERT_EQ(rig.start(4), 0);
        rig.ntp->hold_if = [](wyxsession*, int slot) { return slot == wyxcppnet::async_slot_recv; };
        rig.request({}, [&](wyxsession*, wyxsession*) { ++finishes; }, {});
        ASSERT_TRUE(wait_until([&] { return rig.ntp->held_count() == 1; }));
    }
    EXPECT_EQ(finishes, 0);
    EXPECT_EQ(probe().created, probe().deleted);
}
