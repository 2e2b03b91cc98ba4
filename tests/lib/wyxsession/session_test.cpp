/*
 * Tests wyxsession: the code-to-text tables, send-body growth by doubling capped at
 * max_send_bufsize, buffer re-initialisation that keeps used bytes, reset, the sequence, flag and
 * value slots, callback getters, and the debug-log summary. log_capture sends the session's logger
 * to a temporary file, and log_target makes it the thread's log target. Together they let the
 * session's own error lines, and WYXLOG calls, be compared word for word. alloc_failure swaps the
 * buffer allocator through session_buffer_set_alloc to force allocation failures. Passing nullptr
 * when it is destroyed is what the tests rely on to return to normal allocation.
 */
#include "wyxsession/wyxsession.h"

#include "lib/log/log_capture.h"
#include "wyxsession/session_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using varnex_test::log_capture;
using varnex_test::log_target;
using wyxcppnet::wyxsession;

// Returns null for any size, so every buffer allocation made while it is installed fails.
unsigned char* failing_alloc(std::uint32_t) { return nullptr; }

// Makes every buffer allocation fail for the object's life.
struct alloc_failure {
    alloc_failure() { wyxcppnet::session_buffer_set_alloc(&failing_alloc); }
    ~alloc_failure() { wyxcppnet::session_buffer_set_alloc(nullptr); }
};

// A session whose send buffer holds head bytes 'H' and body bytes 'B'.
void fill_send(wyxsession& s, std::uint32_t bufsize, std::uint32_t headlen, std::uint32_t bodylen,
               std::uint32_t max_send_bufsize) {
    // Precondition: headlen + bodylen must not exceed bufsize, or the memset calls write past the
    // buffer. The cap is set after init so it does not affect that first allocation.
    ASSERT_EQ(s.init_send_buf(bufsize), 0);
    s.max_send_bufsize = max_send_bufsize;
    std::memset(s.send_buf, 'H', headlen);
    std::memset(s.send_buf + headlen, 'B', bodylen);
    s.send_headlen = headlen;
    s.send_bodylen = bodylen;
}

TEST(session_codes, texts_follow_the_table) {
    const struct {
        std::int32_t code;
        const char* na;
        const char* nr;
    } cases[] = {{0, "connect", "unknown"}, {1, "send", "server"},   {2, "receive", "client"},
                 {3, "accept", "unknown"},  {4, "close", "unknown"}, {5, "unknown", "unknown"},
                 {6, "module", "unknown"},  {7, "unknown", "unknown"}, {-1, "unknown", "unknown"}};
    wyxsession s;
    for (const auto& c : cases) {
        s.na = c.code;
        s.nr = c.code;
        EXPECT_EQ(s.na_text(), c.na) << c.code;
        EXPECT_EQ(s.nr_text(), c.nr) << c.code;
    }
    // 10060 is the timeout code that make_finished stores in errcode.
    EXPECT_EQ(wyxcppnet::session_timeout, 10060);
    EXPECT_EQ(wyxcppnet::session_failed, -1);
}

TEST(session_send_body, grows_by_doubling_up_to_the_cap) {
    const struct {
        const char* name;
        std::uint32_t bufsize, headlen, max;
        std::uint32_t buflen;
        int result;
        std::uint32_t bufsize_after;
        const char* line;
    } cases[] = {
        // Doubling 65535 gives 131070, the cap brings it back to 65535: too small.
        {"capped", 65535, 0, 65535, 65536, -1, 65535,
         "new_bufsize '65535' is less than required buflen '65536'"},
        // 200 leaves only 180 behind the head: 200, then 400.
        {"doubled twice", 100, 20, 65536, 200, 0, 400, nullptr},
        {"fits behind the head", 100, 20, 65536, 80, 0, 100, nullptr},
        {"cap below the doubling", 100, 20, 150, 120, 0, 150, nullptr},
        {"cap reached exactly", 100, 0, 200, 200, 0, 200, nullptr},
        {"cap one short", 100, 0, 200, 201, -1, 100,
         "new_bufsize '200' is less than required buflen '201'"},
        // An empty buffer still grows (doubling 0 would never end).
        {"empty buffer", 0, 0, 64, 10, 0, 16, nullptr},
    };
    // For "cap below the doubling": 80 free bytes < 120, so 100 doubles to 200, which is capped to
    // 150, and 150 - 20 = 130 ≥ 120 fits. For "cap one short": 200 is the most the cap allows, and
    // 200 < 201 fails.
    for (const auto& c : cases) {
        wyxsession s;
        log_capture capture(s.logger);
        log_target target(s.logger);
        // The old body fits whatever the size is, and it is 0 for the empty buffer.
        const std::uint32_t old_bodylen = std::min<std::uint32_t>(5, c.bufsize - c.headlen);
        fill_send(s, c.bufsize, c.headlen, old_bodylen, c.max);
        const std::string body(c.buflen, 'x');
        // The second argument is the caller's buffer size and the third the body length; they are
        // equal here, so only growth can fail.
        EXPECT_EQ(s.set_send_body(body.data(), c.buflen, c.buflen), c.result) << c.name;
        EXPECT_EQ(s.send_bufsize, c.bufsize_after) << c.name;
        // After growth the head still sits at the front with the same length.
        EXPECT_EQ(s.send_headlen, c.headlen) << c.name;
        std::vector<std::string> lines = capture.flushed_messages();
        if (c.result == 0) {
            EXPECT_EQ(s.send_bodylen, c.buflen) << c.name;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(s.send_buf), c.headlen),
                      std::string(c.headlen, 'H'))
                << c.name;
            EXPECT_EQ(std::memcmp(s.send_buf + c.headlen, body.data(), c.buflen), 0) << c.name;
            EXPECT_TRUE(lines.empty()) << c.name;
        } else {
            // On failure the old body length and buffer size stay as they were.
            EXPECT_EQ(s.send_bodylen, old_bodylen) << c.name;
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_EQ(lines[0], c.line) << c.name;
        }
    }
}

TEST(session_send_body, caller_size_below_length_is_refused) {
    wyxsession s;
    log_capture capture(s.logger);
    log_target target(s.logger);
    fill_send(s, 100, 4, 6, 1000);
    const char body[16] = {};
    // Caller size 10 < length 11 is refused before any growth is tried.
    EXPECT_EQ(s.set_send_body(body, 10, 11), -1);
    EXPECT_EQ(s.send_bodylen, 6u);
    EXPECT_EQ(s.send_bufsize, 100u);
    s.logger.flush();
    const auto lines = capture.written();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "invalid parameter[bufsize '10' is less than buflen '11']");
    // The function field holds the fully qualified method name.
    EXPECT_EQ(lines[0].function, "wyxcppnet::wyxsession::set_send_body");
}

TEST(session_send_body, null_body_only_sets_the_length) {
    wyxsession s;
    fill_send(s, 64, 8, 16, 64);
    // 20 bytes fit in the 56 behind the 8-byte head, so only the length changes and no bytes are
    // copied.
    EXPECT_EQ(s.set_send_body(nullptr, 20, 20), 0);
    EXPECT_EQ(s.send_bodylen, 20u);
    EXPECT_EQ(s.send_bufsize, 64u);
    // The bytes already there are left alone.
    EXPECT_EQ(s.send_buf[8], 'B');
    EXPECT_EQ(s.send_buf[23], 'B');
    // Byte 24 lies past the 8 + 16 bytes fill_send wrote, and it is 0 because nothing was written
    // there.
    EXPECT_EQ(s.send_buf[24], 0);
}

TEST(session_send_body, growth_whose_allocation_fails_changes_nothing) {
    wyxsession s;
    log_capture capture(s.logger);
    log_target target(s.logger);
    // 12 free bytes behind the 4-byte head: 16 doubles to 32, 64, then 128, where 124 ≥ 100, so a
    // 128-byte allocation is attempted and fails.
    fill_send(s, 16, 4, 8, 1024);
    unsigned char* before = s.send_buf;
    {
        alloc_failure failing;
        EXPECT_EQ(s.set_send_body(nullptr, 100, 100), -1);
    }
    EXPECT_EQ(s.send_buf, before);
    EXPECT_EQ(s.send_bufsize, 16u);
    EXPECT_EQ(s.send_headlen, 4u);
    EXPECT_EQ(s.send_bodylen, 8u);
    EXPECT_EQ(s.send_buf[11], 'B');
    // Two lines: the failed allocation inside init_send_buf, then set_send_body reporting that
    // init_send_buf failed.
    EXPECT_EQ(capture.flushed_messages(),
              (std::vector<std::string>{"new(nothrow) u_char[128] failed",
                                        "this->init_send_buf failed"}));
}

TEST(session_send_body, doubling_near_the_32_bit_limit_ends) {
    // A capacity of 2^31 doubles to 2^32: in 32 bits that is 0 and the
    // doubling would never end. No real buffer is needed: the allocation fails.
    wyxsession s;
    s.send_bufsize = 0x80000000u;
    s.max_send_bufsize = 0xFFFFFFFFu;
    alloc_failure failing;
    EXPECT_EQ(s.set_send_body(nullptr, 0xF0000000u, 0xF0000000u), -1);
    EXPECT_EQ(s.send_bufsize, 0x80000000u);
    EXPECT_EQ(s.send_bodylen, 0u);
    s.send_bufsize = 0;  // nothing was allocated for it
}

TEST(session_buffers, init_keeps_used_bytes_and_refuses_to_cut_them) {
    wyxsession s;
    log_capture capture(s.logger);
    log_target target(s.logger);
    // The used length is recv_headlen + recv_bodylen = 8. Growing to 32 copies those 8 bytes over,
    // and shrinking to 6 would cut them, so it is refused.
    ASSERT_EQ(s.init_recv_buf(8), 0);
    std::memcpy(s.recv_buf, "headbody", 8);
    s.recv_headlen = 4;
    s.recv_bodylen = 4;
    ASSERT_EQ(s.init_recv_buf(32), 0);
    EXPECT_EQ(s.recv_bufsize, 32u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.recv_buf), 8), "headbody");
    EXPECT_EQ(s.recv_buf[8], 0);  // new bytes start zeroed
    // Smaller than what is in use: later reads would overrun the buffer.
    EXPECT_EQ(s.init_recv_buf(6), -1);
    EXPECT_EQ(s.recv_bufsize, 32u);
    {
        alloc_failure failing;
        unsigned char* before = s.recv_buf;
        EXPECT_EQ(s.init_recv_buf(64), -1);
        EXPECT_EQ(s.recv_buf, before);
        EXPECT_EQ(s.recv_bufsize, 32u);
        // The send buffer was never allocated, so the failure leaves it null with size 0.
        EXPECT_EQ(s.init_send_buf(64), -1);
        EXPECT_EQ(s.send_buf, nullptr);
        EXPECT_EQ(s.send_bufsize, 0u);
    }
    s.logger.flush();
    const auto lines = capture.written();
    // One refusal, then one allocation failure each from init_recv_buf and init_send_buf, told
    // apart by their function field.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "invalid parameter[n '6' is less than used '8']");
    EXPECT_EQ(lines[1].message, "new(nothrow) u_char[64] failed");
    EXPECT_EQ(lines[1].function, "wyxcppnet::wyxsession::init_recv_buf");
    EXPECT_EQ(lines[2].function, "wyxcppnet::wyxsession::init_send_buf");
}

TEST(session_reset, restores_defaults_and_keeps_what_survives_reuse) {
    wyxsession s;
    // A fresh session is already reset.
    EXPECT_EQ(s.nr, 1);
    EXPECT_EQ(s.na, 3);
    EXPECT_EQ(s.connect_timeout, 8u);
    EXPECT_EQ(s.send_timeout, 32u);
    EXPECT_EQ(s.recv_timeout, 32u);
    EXPECT_EQ(s.send_buf, nullptr);

    ASSERT_EQ(s.init_send_buf(64), 0);
    ASSERT_EQ(s.init_recv_buf(128), 0);
    // Made-up addresses that are only compared, never dereferenced.
    auto* md = reinterpret_cast<wyxcppnet::wyxmd*>(0x10);
    auto* module = reinterpret_cast<wyxcppnet::wyxmodule*>(0x20);
    wyxsession parent;
    s.m_md = md;
    s.m_module = module;
    s.index = 7;
    s.init_bufsize = 64;
    s.max_send_bufsize = 4096;
    s.nr = 2;
    s.na = 1;
    s.bsid = "0x01-0x01-c";
    s.module_bsid = "0x01-0x01-c";
    s.errcode = 10060;
    s.errstr = "connect timeout with '8' seconds";
    s.send_state = 3;
    s.recv_state = 2;
    s.recv_body_ready = 1;
    s.recv_continue = 1;
    s.recv_bytes = 9;
    s.send_headlen = 2;
    s.send_bodylen = 3;
    s.recv_headlen = 4;
    s.recv_bodylen = 5;
    std::memset(s.send_buf, 0xAB, 64);
    std::memset(s.recv_buf, 0xCD, 128);
    s.step = 3;
    s.na_seq = 9;
    s.values[0] = 1;
    s.values[31] = 2;
    s.children.push_back(&parent);
    s.psession = &parent;
    s.child_count = 1;
    s.rdbi = reinterpret_cast<wyxcppbase::wyxdbi*>(0x30);
    s.ldbi = reinterpret_cast<wyxcppbase::wyxdbi*>(0x40);
    s.url = "/x";
    s.on_connect = [](wyxsession*, wyxsession*) {};
    s.on_finish = [](wyxsession*, wyxsession*) {};
    s.on_release = [](wyxsession*, wyxsession*) {};
    s.async_count = -1;
    s.async_flags[7] = 5;
    s.pclosec = true;
    s.bs_note = "note";
    s.busy = 1;
    s.peer_closing = 1;
    s.step_max_interval = 99;
    s.circle_count = 4;
    s.connect_timeout = 1;
    s.send_timeout = 2;
    s.recv_timeout = 3;

    // reset keeps md, module, index, init_bufsize, max_send_bufsize and both allocations (64 and
    // 128 bytes), but zeroes their contents. Everything else, including the 8/32/32 timeouts, goes
    // back to its default.
    s.reset();

    EXPECT_EQ(s.md(), md);
    EXPECT_EQ(s.module(), module);
    EXPECT_EQ(s.sock(), nullptr);
    EXPECT_EQ(s.index, 7u);
    EXPECT_EQ(s.init_bufsize, 64u);
    EXPECT_EQ(s.max_send_bufsize, 4096u);
    EXPECT_EQ(s.send_bufsize, 64u);
    EXPECT_EQ(s.recv_bufsize, 128u);
    EXPECT_EQ(std::vector<unsigned char>(s.send_buf, s.send_buf + 64),
              std::vector<unsigned char>(64, 0));
    EXPECT_EQ(std::vector<unsigned char>(s.recv_buf, s.recv_buf + 128),
              std::vector<unsigned char>(128, 0));
    EXPECT_EQ(s.nr, 1);
    EXPECT_EQ(s.na, 3);
    EXPECT_TRUE(s.bsid.empty());
    EXPECT_TRUE(s.module_bsid.empty());
    EXPECT_EQ(s.errcode, 0);
    EXPECT_TRUE(s.errstr.empty());
    EXPECT_EQ(s.send_state, 0u);
    EXPECT_EQ(s.recv_state, 0u);
    EXPECT_EQ(s.recv_body_ready, 0);
    EXPECT_EQ(s.recv_continue, 0);
    EXPECT_EQ(s.recv_bytes, 0u);
    EXPECT_EQ(s.send_headlen + s.send_bodylen + s.recv_headlen + s.recv_bodylen, 0u);
    EXPECT_EQ(s.step.load(), 0u);
    EXPECT_EQ(s.get_na_seq(), 0u);
    for (const auto& v : s.values) EXPECT_EQ(v.load(), 0u);
    EXPECT_TRUE(s.children.empty());
    EXPECT_EQ(s.psession, nullptr);
    EXPECT_EQ(s.child_count.load(), 0);
    EXPECT_EQ(s.rdbi, nullptr);
    EXPECT_EQ(s.ldbi, nullptr);
    EXPECT_TRUE(s.url.empty());
    EXPECT_TRUE(s.get_on_connect().empty());
    EXPECT_TRUE(s.get_on_finish().empty());
    EXPECT_TRUE(s.get_on_release().empty());
    EXPECT_EQ(s.async_count.load(), 0);
    for (const auto& f : s.async_flags) EXPECT_EQ(f.load(), 0u);
    EXPECT_FALSE(s.pclosec);
    EXPECT_TRUE(s.bs_note.empty());
    EXPECT_EQ(s.busy.load(), 0);
    EXPECT_EQ(s.peer_closing.load(), 0);
    EXPECT_EQ(s.step_max_interval, 0u);
    EXPECT_EQ(s.circle_count.load(), 0u);
    EXPECT_EQ(s.connect_timeout, 8u);
    EXPECT_EQ(s.send_timeout, 32u);
    EXPECT_EQ(s.recv_timeout, 32u);
    s.m_module = nullptr;
}

TEST(session_slots, sequence_flags_and_values) {
    wyxsession s;
    log_capture capture(s.logger);
    log_target target(s.logger);
    // The sequence counts up from 0 on each next_na_seq, while get_na_seq only reads it.
    EXPECT_EQ(s.next_na_seq(), 1u);
    EXPECT_EQ(s.next_na_seq(), 2u);
    EXPECT_EQ(s.get_na_seq(), 2u);

    const std::uint64_t token = 123456789;
    // Compare-and-set: the slot takes the new value only when it holds the expected one, and the
    // result reports whether it did. The second call fails because the slot already holds token.
    EXPECT_TRUE(s.test_set_async_flag(2, 0, token));
    EXPECT_FALSE(s.test_set_async_flag(2, 0, token + 1));
    EXPECT_EQ(s.async_flags[2].load(), token);
    EXPECT_TRUE(s.test_set_async_flag(2, token, 0));
    EXPECT_EQ(s.async_flags[2].load(), 0u);

    s.set_value(0, 1);
    s.set_value(16, 42);
    // Slots 0 to 31 are valid, and the full 64-bit value is stored.
    s.set_value(31, ~0ull);
    EXPECT_EQ(s.values[0].load(), 1u);
    EXPECT_EQ(s.values[16].load(), 42u);
    EXPECT_EQ(s.values[31].load(), ~0ull);

    // Indexes outside the slots are refused and touch nothing.
    s.set_value(32, 5);
    s.set_value(-1, 5);
    EXPECT_FALSE(s.test_set_async_flag(9, 0, 1));
    EXPECT_FALSE(s.test_set_async_flag(-1, 0, 1));
    // Every refusal is logged with its index, and -1 is shown as a signed value.
    EXPECT_EQ(capture.flushed_messages(),
              (std::vector<std::string>{"invalid parameter[index '32' is out of range]",
                                        "invalid parameter[index '-1' is out of range]",
                                        "invalid parameter[index '9' is out of range]",
                                        "invalid parameter[index '-1' is out of range]"}));
}

TEST(session_callbacks, getters_hand_out_copies) {
    wyxsession s;
    int runs = 0;
    s.on_finish = [&runs](wyxsession* first, wyxsession* second) {
        EXPECT_EQ(first, second);
        ++runs;
    };
    // The getter hands back a copy, so clearing on_finish afterwards leaves the copy callable.
    wyxcppnet::session_callback copy = s.get_on_finish();
    s.on_finish.clear();
    ASSERT_FALSE(copy.empty());
    copy(&s, &s);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(s.get_on_connect().empty());
}

// A session in the state a worker leaves it in before recycling.
void make_finished(wyxsession& s) {
    s.nr = 2;
    s.na = 2;
    s.bsid = "0x01-0x01-c";
    s.bs_note = "in memory";
    s.step = 3;
    s.async_count = -1;
    s.step_max_interval = 5;
    s.next_na_seq();
    s.next_na_seq();
    s.send_headlen = 10;
    s.send_bodylen = 20;
    s.recv_headlen = 0;
    s.recv_bodylen = 40;
    s.errcode = 10060;
    s.errstr = "connect timeout with '8' seconds";
}

TEST(session_summary, follows_the_session_lines_when_it_logged) {
    wyxsession s;
    log_capture capture(s.logger);
    make_finished(s);
    {
        log_target target(s.logger);
        // WYXLOG writes into s.logger because of log_target, and save_dbglog appends the summary
        // after it.
        WYXLOG("first line of the session");
        s.save_dbglog();
    }
    // save_dbglog flushed: the lines are in the file without another flush.
    const auto lines = capture.written();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "first line of the session");
    EXPECT_EQ(lines[1].function, "wyxcppnet::wyxsession::save_dbglog");
    char expected[512];
    // The summary names the session by its %p address.
    std::snprintf(expected, sizeof expected,
                  "session %p close with 'client', na='receive', bsid='0x01-0x01-c', "
                  "bs_note='in memory', step=3, async_count=-1, step_max_interval=5, na_seq=2, "
                  "send_buflen=30, recv_buflen=40, errcode=10060, "
                  "errstr='connect timeout with '8' seconds'",
                  static_cast<void*>(&s));
    EXPECT_EQ(lines[1].message, expected);
    // The flush leaves the logger's buffer empty.
    EXPECT_TRUE(s.logger.is_empty());
}

TEST(session_summary, nothing_without_lines_or_with_logging_off) {
    wyxsession s;
    log_capture capture(s.logger);
    make_finished(s);
    log_target target(s.logger);
    // With no pending lines, save_dbglog writes nothing, and the file never gets content.
    s.save_dbglog();
    EXPECT_FALSE(capture.file_exists());

    WYXLOG("a line");
    // With logging off, the pending line is neither summarised nor flushed.
    wyxcppbase::g_log_enabled = 0;
    s.save_dbglog();
    EXPECT_FALSE(capture.file_exists());
    EXPECT_FALSE(s.logger.is_empty());  // not flushed either
    wyxcppbase::g_log_enabled = 1;
}

TEST(session_summary, destructor_writes_pending_lines) {
    auto* s = new wyxsession;
    log_capture capture(s->logger);
    {
        log_target target(s->logger);
        WYXLOG("left behind");
    }
    // Deleting the session writes the pending line to the file, with no explicit flush.
    delete s;
    const auto lines = capture.messages(false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "left behind");
}

}  // namespace
