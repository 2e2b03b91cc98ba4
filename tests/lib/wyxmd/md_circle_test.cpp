#include "wyxmd/circle_settings.h"

#include "framework_rig.h"
#include "support/wait_until.h"

#include "wyxmd/md.h"
#include "wyxsession/wyxsession.h"

#include <gtest/gtest.h>

#include "log/wyxlog.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

using namespace varnex_test;
using wyxcppnet::circle_settings;
using wyxcppnet::wyxsession;
using test_support::wait_until;

// This program never sets "empty.circle.limit.count" nor
// "empty.circle.sleep.time": the limit is 0 and the rounds do not sleep.
// Logging is on in plain text, so that every round past the limit leaves its line.

namespace {

struct plain_log : ::testing::Environment {
    void SetUp() override {
        std::remove(wyxcppbase::wyxlog::default_file_name().c_str());
        wyxcppbase::g_log_enabled = 1;
        wyxcppbase::g_log_scrambled = 0;
    }
};
const auto* const g_plain_log = ::testing::AddGlobalTestEnvironment(new plain_log);

std::string log_text() {
    std::ifstream in(wyxcppbase::wyxlog::default_file_name());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A parent request whose on_connect starts a child that closes with it.
struct family {
    std::atomic<wyxsession*> parent{nullptr};
    std::atomic<wyxsession*> child{nullptr};
    std::atomic<int> parent_finishes{0};
    std::atomic<int> child_finishes{0};

    wyxsession* start(framework_rig& rig) {
        return rig.request(
            [this, &rig](wyxsession*, wyxsession* self) {
                parent = self;
                child = rig.request({}, [this](wyxsession*, wyxsession*) { ++child_finishes; },
                                    {}, self, true, "/child");
            },
            [this](wyxsession*, wyxsession*) { ++parent_finishes; }, {});
    }
};

}  // namespace

TEST(circle_settings, parses_like_strtoul_without_wrapping) {
    const struct {
        const char* text;
        uint32_t value;
    } rows[] = {
        {"40960", 40960},
        {"300", 300},
        {"40960abc", 40960},  // digits followed by letters
        {"abc", 0},           // does not begin with a digit
        {"", 0},              // absent key
        {" 5", 0},
        {"-1", 0},            // would wrap into a huge sleep
        {"4294967295", std::numeric_limits<uint32_t>::max()},
        {"99999999999999999999999", std::numeric_limits<uint32_t>::max()},
    };
    for (const auto& row : rows)
        EXPECT_EQ(circle_settings::parse(row.text), row.value) << row.text;
}

TEST(circle_settings, absent_keys_give_zero) {
    circle_settings settings;
    settings.read_once();
    EXPECT_EQ(settings.limit(), 0u);
    EXPECT_EQ(settings.sleep(), 0u);
}

// Past the limit a busy session's rounds are logged and still re-queue:
// the session completes once the module holding it lets go.
TEST(limit_zero, busy_rounds_are_logged_and_keep_requeuing) {
    probe().reset();
    framework_rig rig;
    ASSERT_EQ(rig.start(4), 0);
    std::atomic<bool> module_done{false};
    probe().hold_while = [&](wyxsession*, int step) { return step == 3 && !module_done; };
    std::atomic<int> finishes{0};
    std::atomic<uint32_t> rounds_at_finish{0};
    wyxsession* s = rig.request({}, [&](wyxsession*, wyxsession* self) {
        rounds_at_finish = self->circle_count.load();
        ++finishes;
    }, {});
    ASSERT_TRUE(wait_until([] { return probe().holding.load() == 1; }));
    // A close queued for the held session, as a peer queues one.
    s->async_count.fetch_add(1);
    rig.md->post(s, wyxcppnet::na_close);
    ASSERT_TRUE(rig.rounds.wait_for(s, 1, 3));
    module_done = true;

    ASSERT_TRUE(wait_until([&] { return rig.is_free(s); }));
    EXPECT_EQ(finishes, 1);
    EXPECT_GE(rounds_at_finish.load(), 3u);
    for (const auto& r : rig.rounds.of(s)) {
        EXPECT_EQ(r.kind, 1);
        EXPECT_TRUE(r.past_limit);
    }
    const std::string text = log_text();
    EXPECT_NE(text.find("empty circle 1 with session="), std::string::npos);
    EXPECT_NE(text.find("wyxcppnet::wyxmd::_worker_thread"), std::string::npos);
}

// Past the limit a close that waits for a send (kind 2) or a receive (kind 3)
// goes ahead at its first round: the raw socket is cancelled, and the
// operation completing later still ends the session.
TEST(limit_zero, close_with_operation_in_flight_goes_ahead) {
    const struct {
        int held_slot;
        int kind;
        const char* line;
    } rows[] = {
        {wyxcppnet::async_slot_send, 2, "empty circle 2 with session="},
        {wyxcppnet::async_slot_recv, 3, "empty circle 3 with session="},
    };
    for (const auto& row : rows) {
        std::remove(wyxcppbase::wyxlog::default_file_name().c_str());
        probe().reset();
        framework_rig rig;
        rig.ntp->raw_tcp = true;  // cancelling a never opened socket fails: logged, not fatal
        rig.ntp->hold_if = [&row](wyxsession* s, int slot) {
            return s->url == "/child" ? slot == row.held_slot
                                      : slot == wyxcppnet::async_slot_recv;
        };
        ASSERT_EQ(rig.start(4), 0);
        std::atomic<wyxsession*> child{nullptr};
        std::atomic<int> parent_finishes{0};
        wyxsession* parent = rig.request(
            [&](wyxsession*, wyxsession* self) {
                child = rig.request({}, {}, {}, self, true, "/child");
            },
            [&](wyxsession*, wyxsession*) { ++parent_finishes; }, {});
        // The child pointer is stored by the parent's worker once the request
        // returned: wait for it too.
        ASSERT_TRUE(wait_until(
            [&] { return rig.ntp->held_count() == 2 && child.load() != nullptr; }))
            << row.kind;

        rig.ntp->release_held(parent);
        ASSERT_TRUE(wait_until([&] { return rig.is_free(parent); })) << row.kind;
        EXPECT_EQ(parent_finishes, 1) << row.kind;
        // The child's close round went ahead without its operation.
        ASSERT_TRUE(rig.rounds.wait_for(child.load(), row.kind, 1)) << row.kind;
        EXPECT_FALSE(rig.is_free(child.load())) << row.kind;
        // Released once that round let go: a completion meeting the round
        // would be a collision of this test's making.
        ASSERT_TRUE(wait_until([&] { return child.load()->busy.load() == 0; })) << row.kind;

        rig.ntp->release_held();
        ASSERT_TRUE(wait_until([&] { return rig.is_free(child.load()); })) << row.kind;
        const auto rounds = rig.rounds.of(child.load());
        ASSERT_EQ(rounds.size(), 1u) << "past the limit the close is not queued again";
        EXPECT_TRUE(rounds[0].past_limit) << row.kind;
        EXPECT_EQ(probe().created, probe().deleted) << row.kind;
        const std::string text = log_text();
        for (const char* line : {row.line, "session->sock()->tcp()->cancel failed <",
                                 "_toclose_peer_session with parent session ",
                                 "wyxcppnet::wyxmd::_toclose_peer_session",
                                 "wyxcppnet::wyxmd::_worker_thread"})
            EXPECT_NE(text.find(line), std::string::npos) << row.kind << ": " << line;
    }
}

// Past the limit a completed child whose parent is held is not queued again
// (kind 4): it stays in use until the parent, once done, tells it to close.
TEST(limit_zero, completed_child_waits_for_its_parent_to_close_it) {
    std::remove(wyxcppbase::wyxlog::default_file_name().c_str());
    probe().reset();
    framework_rig rig;
    ASSERT_EQ(rig.start(4), 0);
    family f;
    std::atomic<bool> parent_done{false};
    probe().hold_while = [&](wyxsession* s, int step) {
        // From the round that makes the child on: held before the child exists.
        return s == f.parent.load() && step == 1 && !parent_done;
    };
    wyxsession* p = f.start(rig);
    ASSERT_TRUE(wait_until([&] { return f.child_finishes == 1 && f.child.load() != nullptr; }));
    wyxsession* child = f.child.load();
    ASSERT_TRUE(rig.rounds.wait_for(child, 4, 1));
    EXPECT_FALSE(rig.is_free(child));
    parent_done = true;

    ASSERT_TRUE(wait_until([&] { return rig.is_free(p) && rig.is_free(child); }));
    EXPECT_EQ(f.parent_finishes, 1);
    const auto rounds = rig.rounds.of(child);
    ASSERT_EQ(rounds.size(), 1u) << "past the limit a kind 4 round queues nothing";
    EXPECT_EQ(rounds[0].kind, 4);
    EXPECT_TRUE(rounds[0].past_limit);
    const std::string text = log_text();
    EXPECT_NE(text.find("empty circle 4 with session="), std::string::npos);
    EXPECT_NE(text.find("_toclose_peer_session with parent session "), std::string::npos)
        << "the parent, done, told the child to close";
}

// Past the limit nothing queues a waiting session again, so a parent and a
// child that each try the other while the other is held would wait for ever:
// here the parent, done, tries its child while the child's worker still
// holds it deciding to wait. The miss is tried again once the hold is given
// up, and both go back to the pool.
TEST(limit_zero, parent_and_child_that_miss_each_other_still_close) {
    std::remove(wyxcppbase::wyxlog::default_file_name().c_str());
    probe().reset();
    framework_rig rig;
    family f;
    std::atomic<bool> parent_held{false};
    std::atomic<bool> parent_done{false};
    // The parent's last step runs until the child has decided to wait; the
    // child ends only once the parent is held there.
    probe().hold_while = [&](wyxsession* s, int step) {
        if (step != 3)
            return false;
        if (s == f.parent.load()) {
            parent_held = true;
            return !parent_done.load();
        }
        return s->url == "/child" && !parent_held;
    };
    // Deciding to wait, the child (still held) lets the parent finish and
    // keeps its hold until the parent, having missed it, decided to wait too.
    rig.rounds.on_round = [&](const round_recorder::round& r) {
        if (r.session == f.parent.load() || r.kind != 4)
            return;  // the child's pointer may not be stored yet: not compared
        parent_done = true;
        EXPECT_TRUE(wait_until(
            [&] { return rig.rounds.count(f.parent.load(), 4) != 0; },
            std::chrono::seconds(20), std::chrono::milliseconds(1)));
    };
    ASSERT_EQ(rig.start(4), 0);
    wyxsession* p = f.start(rig);
    ASSERT_TRUE(wait_until([&] { return f.child.load() != nullptr; }));
    wyxsession* child = f.child.load();

    ASSERT_TRUE(wait_until([&] { return rig.is_free(p) && rig.is_free(child); }));
    EXPECT_EQ(f.child_finishes, 1);
    EXPECT_EQ(f.parent_finishes, 1);
    EXPECT_EQ(probe().hold_timeouts, 0);
    EXPECT_EQ(rig.rounds.count(child, 4), 1u);
    EXPECT_EQ(rig.rounds.count(p, 4), 1u);
    EXPECT_EQ(probe().created, probe().deleted);
}
