/*
 * Checks wyxbtpnone, a layer that adds no head of its own, against a recording_ntp transport that
 * records each call instead of doing I/O. A fixture gives each test a session with a 256-byte send
 * buffer, a 512-byte receive buffer and a 1024-byte send ceiling, plus a layer bound to the
 * recorder. Packaging copies the body to offset 0 of the send buffer. Every send or receive then
 * becomes exactly one recorded transport call, whose buffer, room, length and timeout are checked.
 * Failures are checked through the session logger, whose captured lines show which method reported
 * what, and in what order.
 */
#include "wyxbtpnone/btpnone.h"

#include "lib/wyxntphttp/recording_ntp.h"
#include "lib/log/log_capture.h"
#include "wyxsession/wyxsession.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using varnex_test::log_capture;
using varnex_test::log_entry;
using varnex_test::log_target;
using varnex_test::recording_ntp;
using wyxcppnet::wyxbtp;
using wyxcppnet::wyxbtpnone;
using wyxcppnet::wyxsession;

// ntp is declared before btp, so the recorder is built before the layer that is given its address.
class btpnone_test : public ::testing::Test {
protected:
    void SetUp() override {
        // The 256- and 512-byte sizes are what later figures come from, such as 240 = 256 - 16 and
        // 512 - offset; the ASSERTs stop the test if the buffers cannot be set up.
        ASSERT_EQ(session.init_send_buf(256), 0);
        ASSERT_EQ(session.init_recv_buf(512), 0);
        // This is the ceiling packaging_body may grow the send buffer to: a 700-byte body fits
        // under it, a 2000-byte body does not.
        session.max_send_bufsize = 1024;
    }

    recording_ntp ntp;
    wyxbtpnone btp{&ntp};
    wyxsession session;
};

TEST_F(btpnone_test, factory_makes_a_layer_on_the_transport) {
    // The factory's result is owned by unique_ptr and deleted through the wyxbtp base.
    std::unique_ptr<wyxbtp> made(wyxcppnet::wyxbtpnone_create(&ntp));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->ntp(), &ntp);
    EXPECT_EQ(made->name, "wyxbtpnone");
    EXPECT_TRUE(made->params.empty());
    EXPECT_TRUE(made->m_reserved.empty());
}

TEST_F(btpnone_test, operations_without_a_head_do_nothing) {
    // Nonzero head lengths are set so that any operation which reset them would show.
    session.send_headlen = 3;
    session.recv_headlen = 4;
    EXPECT_EQ(btp.init(nullptr, nullptr), 0);
    EXPECT_EQ(btp.packaging_head(&session, "0x01-0x01-c"), 0);
    EXPECT_EQ(btp.unpackaging_head(&session), 0);
    EXPECT_EQ(btp.unpackaging_body(&session), 0);
    EXPECT_EQ(btp.reserved_a(1), 0);
    EXPECT_EQ(btp.reserved_b(1, 2, 3, 4, 5, 6), 0);
    EXPECT_EQ(session.send_headlen, 3u);
    EXPECT_EQ(session.recv_headlen, 4u);
    // None of these head or reserved operations reach the transport.
    EXPECT_TRUE(ntp.calls.empty());
}

TEST_F(btpnone_test, packaging_body_puts_the_body_at_the_start) {
    // A stale head length that packaging_body must clear, since the body goes at offset 0.
    session.send_headlen = 8;
    const unsigned char body[] = "GET / HTTP/1.1";
    // sizeof body is 15 because it counts the terminating NUL, while 14 bytes are copied; size
    // only has to be at least len.
    EXPECT_EQ(btp.packaging_body(&session, body, sizeof body, 14), 0);
    EXPECT_EQ(session.send_headlen, 0u);
    EXPECT_EQ(session.send_bodylen, 14u);
    EXPECT_EQ(std::memcmp(session.send_buf, body, 14), 0);

    // A null body with length 0 leaves an empty body behind a zero head.
    EXPECT_EQ(btp.packaging_body(&session, nullptr, 0, 0), 0);
    EXPECT_EQ(session.send_headlen, 0u);
    EXPECT_EQ(session.send_bodylen, 0u);

    // Grows the send buffer as far as the session allows.
    const std::string big(700, 'b');
    EXPECT_EQ(btp.packaging_body(&session, reinterpret_cast<const unsigned char*>(big.data()),
                                 700, 700),
              0);
    // The 256-byte buffer grows to the session's 1024 ceiling, not to exactly 700.
    EXPECT_EQ(session.send_bufsize, 1024u);
}

TEST_F(btpnone_test, packaging_body_refuses_bad_input) {
    log_capture capture(session.logger);
    log_target target(session.logger);
    const std::string big(2000, 'b');
    const auto* bytes = reinterpret_cast<const unsigned char*>(big.data());
    const struct {
        const unsigned char* body;
        std::uint32_t size, len;
        std::vector<std::string> lines;
        std::uint32_t headlen_after;  // the head is dropped before the session is asked
    } cases[] = {
        {nullptr, 5, 5, {"invalid parameter[body is NULL and body_len is '5']"}, 6},
        {bytes, 10, 11, {"invalid parameter[body_size '10' is less than body_len '11']"}, 6},
        // Past max_send_bufsize: the session says why, the layer says who.
        {bytes, 2000, 2000,
         {"new_bufsize '1024' is less than required buflen '2000'",
          "session->set_send_body failed"},
         0},
    };
    // Every case starts from head 6 and body 4, so a failure is seen to leave the body length and
    // the 256-byte buffer as they were.
    for (const auto& c : cases) {
        session.send_headlen = 6;
        session.send_bodylen = 4;
        const std::size_t before = capture.written().size();
        EXPECT_EQ(btp.packaging_body(&session, c.body, c.size, c.len), -1);
        EXPECT_EQ(session.send_bodylen, 4u);
        EXPECT_EQ(session.send_bufsize, 256u);
        // The first two cases fail validation before the head is touched, so it stays 6. The third
        // clears the head and only then does the session refuse, so it ends at 0.
        EXPECT_EQ(session.send_headlen, c.headlen_after);
        // The logger is flushed so buffered lines reach the capture before they are counted.
        session.logger.flush();
        const auto lines = capture.written();
        // Only the lines added by this case, counted from before, are compared.
        ASSERT_EQ(lines.size(), before + c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(lines[before + i].message, c.lines[i]);
        // The last line comes from packaging_body itself, even when the session logged the reason
        // first.
        EXPECT_EQ(lines.back().function, "wyxcppnet::wyxbtpnone::packaging_body");
    }
}

// Every way of sending hands the transport the body behind the head.
TEST_F(btpnone_test, sends_pass_the_send_buffer_through) {
    const struct {
        const char* name;
        std::function<int(wyxbtp&, wyxsession*)> call;
        std::uint32_t timeout;  // 0: the transport's default at the time of the call
    } cases[] = {
        {"send_head", [](wyxbtp& b, wyxsession* s) { return b.async_send_head(s); }, 0},
        {"send_head timeout", [](wyxbtp& b, wyxsession* s) { return b.async_send_head(s, 5); }, 5},
        {"send_body", [](wyxbtp& b, wyxsession* s) { return b.async_send_body(s); }, 0},
        {"send_body timeout", [](wyxbtp& b, wyxsession* s) { return b.async_send_body(s, 6); }, 6},
        {"send_buf", [](wyxbtp& b, wyxsession* s) { return b.async_send_buf(s); }, 0},
        {"send_buf timeout", [](wyxbtp& b, wyxsession* s) { return b.async_send_buf(s, 7); }, 7},
    };
    std::uint32_t default_timeout = 40;
    for (const auto& c : cases) {
        // A changed default is picked up at the next call.
        ntp.send_timeout = ++default_timeout;
        ntp.calls.clear();
        session.send_state = 0;
        session.send_headlen = 16;
        session.send_bodylen = 100;
        EXPECT_EQ(c.call(btp, &session), 0) << c.name;
        // send_state is set to 2 by the layer before it hands the buffer to the transport.
        EXPECT_EQ(session.send_state, 2u) << c.name;
        ASSERT_EQ(ntp.calls.size(), 1u) << c.name;
        const auto& call = ntp.calls[0];
        EXPECT_EQ(call.op, "send") << c.name;
        EXPECT_EQ(call.session, &session) << c.name;
        // The buffer starts behind the 16-byte head, with 256 - 16 = 240 bytes of room and length
        // = body 100; this holds even for send_head.
        EXPECT_EQ(call.buf, session.send_buf + 16) << c.name;
        EXPECT_EQ(call.bufsize, 256u - 16) << c.name;
        EXPECT_EQ(call.length, 100u) << c.name;
        EXPECT_EQ(call.timeout, c.timeout ? c.timeout : default_timeout) << c.name;
    }
}

TEST_F(btpnone_test, reads_start_behind_what_is_already_there) {
    // Traced with head 10, body 30, recv_bytes 7: a body or head read starts at 10 without
    // recv_continue and at 10 + 30 = 40 with it, asking for 7 bytes. recv_some ignores
    // recv_continue, starts at 10 and asks for its own count of 1, taking its timeout from the
    // third argument.
    const struct {
        const char* name;
        std::function<int(wyxbtp&, wyxsession*)> call;
        std::uint8_t recv_continue;
        const char* op;
        std::uint32_t offset;  // head 10, body 30 already received
        std::uint32_t bytes;
        std::uint32_t timeout;  // 0: the transport's default
    } cases[] = {
        {"body", [](wyxbtp& b, wyxsession* s) { return b.async_recv_body(s); }, 0, "recv", 10, 7, 0},
        {"body continued", [](wyxbtp& b, wyxsession* s) { return b.async_recv_body(s, 3); }, 1,
         "recv", 40, 7, 3},
        {"head", [](wyxbtp& b, wyxsession* s) { return b.async_recv_head(s); }, 0, "recv", 10, 7, 0},
        {"head continued", [](wyxbtp& b, wyxsession* s) { return b.async_recv_head(s, 4); }, 1,
         "recv", 40, 7, 4},
        // A partial read always starts behind the head.
        {"some", [](wyxbtp& b, wyxsession* s) { return b.async_recv_some(s, 1); }, 0, "recv_some",
         10, 1, 0},
        {"some continued", [](wyxbtp& b, wyxsession* s) { return b.async_recv_some(s, 1, 9); }, 1,
         "recv_some", 10, 1, 9},
    };
    std::uint32_t default_timeout = 50;
    for (const auto& c : cases) {
        // Defaults run 51, 52, and so on, so each case's default timeout is distinct.
        ntp.recv_timeout = ++default_timeout;
        ntp.calls.clear();
        session.recv_state = 0;
        session.recv_headlen = 10;
        session.recv_bodylen = 30;
        session.recv_bytes = 7;
        session.recv_continue = c.recv_continue;
        EXPECT_EQ(c.call(btp, &session), 0) << c.name;
        EXPECT_EQ(session.recv_state, 2u) << c.name;
        ASSERT_EQ(ntp.calls.size(), 1u) << c.name;
        const auto& call = ntp.calls[0];
        EXPECT_EQ(call.op, c.op) << c.name;
        EXPECT_EQ(call.buf, session.recv_buf + c.offset) << c.name;
        // Room is what is left past the offset: 512 - 10 = 502, or 512 - 40 = 472.
        EXPECT_EQ(call.bufsize, 512u - c.offset) << c.name;
        EXPECT_EQ(call.length, c.bytes) << c.name;
        EXPECT_EQ(call.timeout, c.timeout ? c.timeout : default_timeout) << c.name;
    }
}

// A failed transport call is logged where it was made and once more by each
// forwarder on the way up.
TEST_F(btpnone_test, transport_failures_are_logged_on_the_way_up) {
    log_capture capture(session.logger);
    log_target target(session.logger);
    // The recorder now fails every call, so each operation returns -1.
    ntp.result = -1;
    const std::string ns = "wyxcppnet::wyxbtpnone::";
    // The head forms forward to the body forms, and each forwarder adds its own line after the
    // line from the method that called the transport. send_body with an explicit timeout calls the
    // transport directly, so it leaves one line.
    const struct {
        const char* name;
        std::function<int(wyxbtp&, wyxsession*)> call;
        std::vector<log_entry> lines;
    } cases[] = {
        {"recv_head", [](wyxbtp& b, wyxsession* s) { return b.async_recv_head(s); },
         {{ns + "async_recv_body", "this->ntp()->async_recv failed"},
          {ns + "async_recv_head", "this->async_recv_body failed"},
          {ns + "async_recv_head", "this->async_recv_head failed"}}},
        {"recv_body", [](wyxbtp& b, wyxsession* s) { return b.async_recv_body(s); },
         {{ns + "async_recv_body", "this->ntp()->async_recv failed"},
          {ns + "async_recv_body", "this->async_recv_body failed"}}},
        {"recv_some", [](wyxbtp& b, wyxsession* s) { return b.async_recv_some(s, 1); },
         {{ns + "async_recv_some", "this->ntp()->async_recv failed"},
          {ns + "async_recv_some", "this->async_recv_some failed"}}},
        {"send_head", [](wyxbtp& b, wyxsession* s) { return b.async_send_head(s); },
         {{ns + "async_send_body", "this->ntp()->async_send failed"},
          {ns + "async_send_head", "this->async_send_body failed"},
          {ns + "async_send_head", "this->async_send_head failed"}}},
        {"send_body", [](wyxbtp& b, wyxsession* s) { return b.async_send_body(s, 1); },
         {{ns + "async_send_body", "this->ntp()->async_send failed"}}},
        {"send_buf", [](wyxbtp& b, wyxsession* s) { return b.async_send_buf(s); },
         {{ns + "async_send_buf", "this->ntp()->async_send failed"},
          {ns + "async_send_buf", "this->async_send_buf failed"}}},
    };
    for (const auto& c : cases) {
        session.send_state = 0;
        session.recv_state = 0;
        const std::size_t before = capture.written().size();
        EXPECT_EQ(c.call(btp, &session), -1) << c.name;
        // The state set before the failing call stays.
        EXPECT_EQ(session.send_state + session.recv_state, 2u) << c.name;
        session.logger.flush();
        const auto lines = capture.written();
        ASSERT_EQ(lines.size(), before + c.lines.size()) << c.name;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(lines[before + i].function, c.lines[i].function) << c.name << i;
            EXPECT_EQ(lines[before + i].message, c.lines[i].message) << c.name << i;
        }
    }
}

TEST_F(btpnone_test, lengths_beyond_the_buffer_start_no_read) {
    log_capture capture(session.logger);
    log_target target(session.logger);
    // With recv_continue the offset is 500 + 100 = 600, which is past the 512-byte buffer.
    session.recv_headlen = 500;
    session.recv_bodylen = 100;
    session.recv_continue = 1;
    EXPECT_EQ(btp.async_recv_body(&session, 1), -1);
    // recv_some's offset is the head alone, so 600 is needed here to hit the same limit and the
    // same message.
    session.recv_headlen = 600;
    EXPECT_EQ(btp.async_recv_some(&session, 1, 1), -1);
    // The range check comes before any transport call.
    EXPECT_TRUE(ntp.calls.empty());
    session.logger.flush();
    const auto lines = capture.written();
    ASSERT_EQ(lines.size(), 2u);
    const char* const complaint = "invalid parameter[recv offset '600' is beyond recv_bufsize '512']";
    EXPECT_EQ(lines[0].function, "wyxcppnet::wyxbtpnone::async_recv_body");
    EXPECT_EQ(lines[0].message, complaint);
    EXPECT_EQ(lines[1].function, "wyxcppnet::wyxbtpnone::async_recv_some");
    EXPECT_EQ(lines[1].message, complaint);
}

// A layer that overrides only the operations with a timeout.
class counting_btp : public wyxbtpnone {
public:
    using wyxbtpnone::wyxbtpnone;
    using wyxbtpnone::async_recv_body;
    using wyxbtpnone::async_send_body;
    // The using declarations above keep the no-timeout overloads visible, since declaring an
    // override of the same name would otherwise hide them. This override only records the timeout
    // it was given.
    int async_send_body(wyxsession*, std::uint32_t timeout) override {
        sends.push_back(timeout);
        return 0;
    }
    int async_recv_body(wyxsession*, std::uint32_t timeout) override {
        reads.push_back(timeout);
        return 0;
    }
    // The timeouts each override received, in call order.
    std::vector<std::uint32_t> sends, reads;
};

// The layer is used through a wyxbtp reference, so forwarders dispatch virtually to counting_btp's
// overrides.
TEST_F(btpnone_test, forwarders_go_through_the_virtual_table) {
    counting_btp layer(&ntp);
    ntp.send_timeout = 11;
    ntp.recv_timeout = 12;
    wyxbtp& base = layer;
    EXPECT_EQ(base.async_send_head(&session), 0);
    EXPECT_EQ(base.async_send_head(&session, 3), 0);
    EXPECT_EQ(base.async_send_body(&session), 0);
    EXPECT_EQ(base.async_recv_head(&session), 0);
    EXPECT_EQ(base.async_recv_body(&session), 0);
    // send_head() passes the default 11, send_head(3) passes 3, and send_body() passes 11; both
    // receive forms pass the receive default 12.
    EXPECT_EQ(layer.sends, (std::vector<std::uint32_t>{11, 3, 11}));
    EXPECT_EQ(layer.reads, (std::vector<std::uint32_t>{12, 12}));
    // The overrides never call the transport, so an empty record shows that the forwarders reached
    // them and not wyxbtpnone's own methods.
    EXPECT_TRUE(ntp.calls.empty());
}

}  // namespace
