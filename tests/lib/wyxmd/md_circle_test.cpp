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

// Past the limit a busy session's rounds still re-queue: the session
// completes once its holder lets it go.
TEST(limit_zero, busy_rounds_keep_requeuing) {
    probe().reset();
    probe().hold_ms = 20;
    framework_rig rig;
    ASSERT_EQ(rig.start(4), 0);
    std::atomic<int> finishes{0};
    std::atomic<uint32_t> rounds{0};
    wyxsession* s = rig.request({}, [&](wyxsession*, wyxsession* self) {
        rounds = self->circle_count.load();
        ++finishes;
    }, {});
    ASSERT_TRUE(wait_until([&] { return rig.is_free(s); }));
    EXPECT_EQ(finishes, 1);
    EXPECT_GE(rounds.load(), 1u);
    EXPECT_NE(log_text().find("empty circle 1 with session="), std::string::npos);
}

// Past the limit a close that waits for a send goes ahead: the raw socket is
// cancelled at once, and the send completing later still ends the session.
TEST(limit_zero, close_with_send_in_flight_goes_ahead) {
    probe().reset();
    framework_rig rig;
    rig.ntp->raw_tcp = true;  // cancelling a never opened socket fails: logged, not fatal
    rig.ntp->hold_if = [](wyxsession* s, int slot) {
        return (s->url == "/child" && slot == wyxcppnet::async_slot_send) ||
               (s->url == "/" && slot == wyxcppnet::async_slot_recv);
    };
    ASSERT_EQ(rig.start(4), 0);
    std::atomic<wyxsession*> child{nullptr};
    std::atomic<int> parent_finishes{0};
    wyxsession* parent = rig.request(
        [&](wyxsession*, wyxsession* self) { child = rig.request({}, {}, {}, self, true, "/child"); },
        [&](wyxsession*, wyxsession*) { ++parent_finishes; }, {});
    ASSERT_TRUE(wait_until([&] { return rig.ntp->held_count() == 2; }));

    rig.ntp->release_held(parent);
    ASSERT_TRUE(wait_until([&] { return rig.is_free(parent); }));
    EXPECT_EQ(parent_finishes, 1);
    EXPECT_FALSE(rig.is_free(child.load()));
    // Let the send complete only once the child's close round went ahead
    // without it; released earlier, the send would end the child first.
    ASSERT_TRUE(wait_until([] {
        return log_text().find("empty circle 2 with session=") != std::string::npos;
    }, std::chrono::seconds(60)));  // the rounds spin without sleeping: slow under load

    rig.ntp->release_held();
    ASSERT_TRUE(wait_until([&] { return rig.is_free(child.load()); }));
    EXPECT_EQ(probe().saw_cancelled, 1);
    EXPECT_EQ(probe().created, probe().deleted);
    const std::string text = log_text();
    for (const char* line : {"empty circle 2 with session=",
                             "session->sock()->tcp()->cancel failed <",
                             "_toclose_peer_session with parent session ",
                             "wyxcppnet::wyxmd::_toclose_peer_session",
                             "wyxcppnet::wyxmd::_worker_thread"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}
