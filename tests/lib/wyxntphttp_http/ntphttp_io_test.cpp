/*
 * Exercises the wyxntphttp transport one operation at a time through transport_harness. The peers
 * are a suite-wide nginx fixture, scripted fault servers and plain acceptors that never accept or
 * read. The tests check the buffer arguments of async_send and how the status code decides a read
 * into memory or into a file. They also check that a large file arrives in several read steps yet
 * yields one receive event, that each misbehaving peer ends a read with one event and a recorded
 * error, and that a send or read started while one of its kind is in flight is refused. Every
 * refusal must leave async_count unchanged and log under the refusing function's own name.
 */
#include "wyxntphttp/ntphttp.h"

#include "lib/log/log_capture.h"
#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "transport_harness.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <thread>

namespace {

// Polls every millisecond for up to 20 seconds. The short poll lets the handshake test notice the
// flag as soon as it is set.
template <typename Condition>
bool test_support_wait(Condition condition) {
    return test_support::wait_until(condition, std::chrono::seconds(20),
                                    std::chrono::milliseconds(1));
}

// A request too large for a peer that never reads: its write stays in flight.
void prepare_large_post(wyxcppnet::wyxsession* session) {
    // The request starts as the prepared GET and is then turned into a POST. Its 64 MiB body is
    // large enough that a peer that reads nothing cannot take it all, so the write stays in
    // flight.
    transport_test::prepare_get(session, "/");
    auto& request = transport_test::http_sock(session)->request();
    request.method(boost::beast::http::verb::post);
    request.body() = std::string(64 * 1024 * 1024, 'x');
    // Beast's prepare_payload sets the length header to match the new body.
    request.prepare_payload();
}

// A session connected to a server that takes the request and never answers,
// with its read in flight for timeout seconds; null when a step failed.
wyxcppnet::wyxsession* start_unanswered_read(transport_test::transport_harness& h,
                                             uint16_t port, uint32_t timeout) {
    // Connects and sends the prepared request. Null means one of those steps failed.
    wyxcppnet::wyxsession* session = transport_test::connected_and_sent(h, port);
    if (session == nullptr)
        return nullptr;
    // Returns the session only when async_recv accepted the read (returned 0). The timeout is
    // passed straight through, so callers pick how long the read stays in flight.
    return h.ntp.async_recv(session, nullptr, 0, 1, timeout) == 0 ? session : nullptr;
}

using transport_test::get_result;
using transport_test::http_sock;
using transport_test::run_get;
using transport_test::transport_harness;
using wyxcppnet::wyxsession;
namespace http = boost::beast::http;

// 3 * 1024 * 1024 + 17 = 3145745 bytes. The large-file test expects this to take more than one
// read step.
constexpr size_t large_file_size = 3 * 1024 * 1024 + 17;

// One nginx and one docroot serve the whole suite, created in SetUpTestSuite. Each test gets its
// own files directory for downloads.
class ntphttp_io : public ::testing::Test {
protected:
    // An ASSERT failure here returns from SetUpTestSuite early, which can leave nginx null for the
    // tests that follow.
    static void SetUpTestSuite() {
        docroot = new test_support::temp_dir("ntphttp-docroot");
        ASSERT_TRUE(docroot->write_file("big.bin", test_support::patterned_bytes(large_file_size)));
        test_support::nginx_site site;
        site.name = "plain";
        site.docroot = docroot->path();
        // For the 301 and 302 routes, the third field is the value that
        // file_read_follows_the_status expects in the Location header.
        site.routes = {{"/ok", 200, "hello"},
                       {"/missing", 404, "nope"},
                       {"/moved", 302, "http://127.0.0.1/elsewhere"},
                       {"/gone", 301, "http://127.0.0.1/forever"}};
        nginx = new test_support::nginx_server({site});
        std::string error;
        ASSERT_TRUE(nginx->start(&error)) << error;
    }
    // nginx is deleted before the docroot it serves files from.
    static void TearDownTestSuite() {
        delete nginx;
        nginx = nullptr;
        delete docroot;
        docroot = nullptr;
    }
    static uint16_t port() { return nginx->port("plain"); }

    test_support::temp_dir files{"ntphttp-files"};
    static test_support::nginx_server* nginx;
    static test_support::temp_dir* docroot;
};
test_support::nginx_server* ntphttp_io::nginx = nullptr;
test_support::temp_dir* ntphttp_io::docroot = nullptr;

// Both bad calls must be rejected before anything starts: async_count stays at 1 (the connect) and
// the send slot flag stays 0. A null buffer of size 0 and length 0 then sends the request made by
// prepare_get.
TEST_F(ntphttp_io, send_checks_its_buffer_arguments) {
    transport_harness h;
    wyxsession* session = h.connect("127.0.0.1", port(), false);
    ASSERT_NE(nullptr, session);
    ASSERT_TRUE(h.wait_events(1));
    // Sixteen zero bytes; only the size and length arguments matter here.
    const unsigned char bytes[16] = {};
    struct send_case {
        const unsigned char* buf;
        uint32_t bufsize;
        uint32_t buflen;
        int expected;
    };
    const send_case refused[] = {
        {nullptr, 0, 5, -1},   // no buffer for 5 bytes
        {bytes, 10, 11, -1},   // length beyond the buffer
    };
    for (const auto& c : refused) {
        EXPECT_EQ(c.expected, h.ntp.async_send(session, c.buf, c.bufsize, c.buflen, 5));
        EXPECT_EQ(1, session->async_count.load());
        EXPECT_EQ(0u, session->async_flags[wyxcppnet::async_slot_send].load());
    }
    transport_test::prepare_get(session, "/ok");
    EXPECT_EQ(0, h.ntp.async_send(session, nullptr, 0, 0, 5));
    EXPECT_EQ(2, session->async_count.load());
    auto e = h.event(2);
    EXPECT_EQ(wyxcppnet::na_send, e.na);
    EXPECT_EQ(0, e.errcode);
    // The timeout passed to async_send is kept on the session as send_timeout.
    EXPECT_EQ(5u, session->send_timeout);
}

// In memory only 200 succeeds; the response stays readable either way.
TEST_F(ntphttp_io, in_memory_status_decides) {
    struct status_case {
        const char* target;
        int errcode;
        int status;
        const char* body;
    };
    // A 404 still ends the read with its body readable. For 302 only the status is checked.
    const status_case cases[] = {
        {"/ok", 0, 200, "hello"},
        {"/missing", -1, 404, "nope"},
        {"/moved", -1, 302, nullptr},
    };
    for (const auto& c : cases) {
        transport_harness h;
        get_result r = run_get(h, "127.0.0.1", port(), false, c.target);
        ASSERT_TRUE(r.complete) << c.target;
        ASSERT_EQ(3u, r.events.size()) << c.target;
        EXPECT_EQ(wyxcppnet::na_recv, r.events[2].na);
        EXPECT_EQ(c.errcode, r.events[2].errcode) << c.target;
        auto& response = http_sock(r.session)->response();
        EXPECT_EQ(c.status, response.result_int()) << c.target;
        if (c.body) {
            EXPECT_EQ(c.body, response.body()) << c.target;
        }
        // Three operations: connect, send and the one read.
        EXPECT_EQ(3, r.session->async_count.load());
    }
}

// Into a file 301 and 302 end the read with the header for the module to
// follow; 200 is read step by step until the whole body is in.
TEST_F(ntphttp_io, file_read_follows_the_status) {
    struct file_case {
        const char* target;
        int errcode;
        int status;
        const char* location;
    };
    // Into a file, 301 and 302 succeed with errcode 0 and keep the Location header, while 404
    // fails with -1.
    const file_case cases[] = {
        {"/moved", 0, 302, "http://127.0.0.1/elsewhere"},
        {"/gone", 0, 301, "http://127.0.0.1/forever"},
        {"/missing", -1, 404, nullptr},
    };
    for (const auto& c : cases) {
        transport_harness h;
        // A file name makes run_get read the response into that file instead of memory.
        get_result r = run_get(h, "127.0.0.1", port(), false, c.target, files.file("out"));
        ASSERT_TRUE(r.complete) << c.target;
        ASSERT_EQ(3u, r.events.size());
        EXPECT_EQ(c.errcode, r.events[2].errcode) << c.target;
        auto& message = http_sock(r.session)->response_file().get();
        EXPECT_EQ(c.status, message.result_int()) << c.target;
        if (c.location) {
            EXPECT_EQ(c.location, std::string(message[http::field::location])) << c.target;
        }
    }
}

TEST_F(ntphttp_io, large_file_arrives_in_steps_with_one_event) {
    transport_harness h;
    get_result r = run_get(h, "127.0.0.1", port(), false, "/big.bin", files.file("big.bin"));
    ASSERT_TRUE(r.complete);
    ASSERT_EQ(3u, r.events.size());
    EXPECT_EQ(wyxcppnet::na_recv, r.events[2].na);
    EXPECT_EQ(0, r.events[2].errcode);
    // connect + send + one read: the continued steps are not counted again.
    EXPECT_EQ(3, r.session->async_count.load());
    EXPECT_EQ(0, r.session->recv_continue);
    // connect, send and more than one read step each took a token.
    EXPECT_GT(r.session->get_na_seq(), 4u);
    // The file body is closed before it is read back for comparison.
    http_sock(r.session)->response_file().get().body().close();
    // settle makes sure no late event follows the single receive event.
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(3u, h.event_count());
    EXPECT_EQ(test_support::patterned_bytes(large_file_size),
              test_support::read_file(files.file("big.bin")));
}

// Peers that misbehave: each read ends in one receive event with the error
// the transport records for it.
TEST(ntphttp_io_faults, misbehaving_peers_end_the_read) {
    struct fault_case {
        test_support::fault_kind kind;
        bool into_file;
        int errcode;
        const char* errstr;
    };
    using test_support::fault_kind;
    // The timeout rows rely on recv_timeout = 1, set below. That 1 is what appears as the seconds
    // in the expected errstr.
    const fault_case cases[] = {
        // stalls: the receive timeout of the current step
        {fault_kind::stall_mid_body, true, 10060, "recv '1' bytes timeout with '1' seconds"},
        {fault_kind::stall_mid_body, false, 10060, "recv '1' bytes timeout with '1' seconds"},
        {fault_kind::half_header_stall, false, 10060, "recv '1' bytes timeout with '1' seconds"},
        {fault_kind::never_answer, true, 10060, "recv '1' bytes timeout with '1' seconds"},
        // broken messages
        {fault_kind::close_mid_body, false, -1, ""},
        {fault_kind::close_mid_body, true, -1, ""},
        {fault_kind::reset, false, -1, ""},
        // over Beast's 8 MiB default body limit in memory
        {fault_kind::large_body, false, -1, ""},
    };
    for (const auto& c : cases) {
        test_support::fault_server server(c.kind);
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        test_support::temp_dir files("ntphttp-faults");
        transport_harness h;
        // Set before run_get so every read step in this case times out after 1 second.
        h.ntp.recv_timeout = 1;
        get_result r = run_get(h, "127.0.0.1", server.port(), false, "/",
                               c.into_file ? files.file("out") : std::string());
        // The label uses the enum's integer value, since fault_kind is printed nowhere else.
        const std::string label =
            std::to_string(static_cast<int>(c.kind)) + (c.into_file ? " file" : " memory");
        ASSERT_TRUE(r.complete) << label;
        ASSERT_EQ(3u, r.events.size()) << label;
        EXPECT_EQ(wyxcppnet::na_recv, r.events[2].na) << label;
        EXPECT_EQ(c.errcode, r.events[2].errcode) << label;
        EXPECT_EQ(c.errstr, r.events[2].errstr) << label;
        EXPECT_EQ(3, r.session->async_count.load()) << label;
    }
}

// A peer that reads nothing: the write of a large request blocks until its
// timer ends it.
TEST(ntphttp_io_faults, unread_write_times_out_with_its_text) {
    // The acceptor is never run and never accepts. The connect still completes, but nothing reads
    // the data, so the send cannot finish.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor silent(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    transport_harness h;
    wyxsession* session = h.connect("127.0.0.1", silent.local_endpoint().port(), false);
    ASSERT_NE(nullptr, session);
    ASSERT_EQ(0, h.event(1).errcode);
    prepare_large_post(session);
    const unsigned char head[8] = {};
    // The send is given buffer size 8, length 7 and timeout 1. The expected errstr quotes the 7
    // and the 1.
    ASSERT_EQ(0, h.ntp.async_send(session, head, 8, 7, 1));
    auto e = h.event(2);
    EXPECT_EQ(wyxcppnet::na_send, e.na);
    EXPECT_EQ(10060, e.errcode);
    EXPECT_EQ("send '7' bytes timeout with '1' seconds", e.errstr);
    // After the timeout the send slot is free again.
    EXPECT_EQ(0u, session->async_flags[wyxcppnet::async_slot_send].load());
}

// A second read while one is in flight is refused and leaves the first alone.
TEST(ntphttp_io_faults, second_read_in_flight_is_refused) {
    test_support::fault_server server(test_support::fault_kind::never_answer);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    transport_harness h;
    // The first read stays in flight for 1 second before timing out with 10060.
    wyxsession* session = start_unanswered_read(h, server.port(), 1);
    ASSERT_NE(nullptr, session);
    // Both read kinds are refused while that read is in flight. async_count stays at 3, so the
    // refused calls did not count as operations.
    EXPECT_EQ(-1, h.ntp.async_recv(session, nullptr, 0, 1, 1));
    EXPECT_EQ(-1, h.ntp.async_recv_some(session, nullptr, 0, 1, 1));
    EXPECT_EQ(3, session->async_count.load());
    auto e = h.event(3);
    EXPECT_EQ(wyxcppnet::na_recv, e.na);
    EXPECT_EQ(10060, e.errcode);
    // After settling, only the three original events exist; the refusals produced no events.
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(3u, h.event_count());
}

// A start refused because an operation of its kind is in flight logs its
// line under the refusing operation's own name, and the default-timeout
// overload adds its own line under the same name.
TEST(ntphttp_io_faults, refused_start_logs_under_its_own_function) {
    test_support::fault_server server(test_support::fault_kind::never_answer);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor silent(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));

    enum class op { send, recv, recv_some, handshake };
    // Each row names the function under which the refusal must be logged. overload_line is the
    // extra line written by the overload without a timeout argument.
    const struct {
        op kind;
        const char* function;
        const char* overload_line;  // null: no default-timeout overload
    } rows[] = {
        {op::send, "wyxcppnet::wyxntphttp::async_send", "this->async_send failed"},
        {op::recv, "wyxcppnet::wyxntphttp::async_recv", "this->async_recv failed"},
        {op::recv_some, "wyxcppnet::wyxntphttp::async_recv_some",
         "this->async_recv_some failed"},
        {op::handshake, "wyxcppnet::wyxntphttp::_async_handshake", nullptr},
    };
    for (const auto& row : rows) {
        transport_harness h;
        wyxsession* session = nullptr;
        // First an operation of the row's kind that stays in flight.
        if (row.kind == op::handshake) {
            // The peer completes the TCP connect and never answers TLS.
            session = h.connect("127.0.0.1", silent.local_endpoint().port(), true);
            ASSERT_NE(nullptr, session);
            ASSERT_TRUE(test_support_wait([&] {
                return session->async_flags[wyxcppnet::async_slot_handshake].load() != 0;
            })) << row.function;
        } else if (row.kind == op::send) {
            // The peer never reads: a large write stays in flight.
            session = h.connect("127.0.0.1", silent.local_endpoint().port(), false);
            ASSERT_NE(nullptr, session);
            ASSERT_EQ(0, h.event(1).errcode);
            prepare_large_post(session);
            // Timeout 30 keeps this write in flight for the whole row.
            ASSERT_EQ(0, h.ntp.async_send(session, nullptr, 0, 0, 30));
        } else {
            session = start_unanswered_read(h, server.port(), 30);
            ASSERT_NE(nullptr, session);
        }
        // Taken before the refused calls so the test can show they left the count unchanged.
        const int32_t count_before = session->async_count.load();

        wyxcppbase::wyxlog log;
        varnex_test::log_capture capture(log);
        std::vector<int> results;
        {
            // The calls run inside this block, so only their lines are expected in the capture.
            varnex_test::log_target target(log);
            switch (row.kind) {
            case op::send:
                results = {h.ntp.async_send(session, nullptr, 0, 0, 5),
                           h.ntp.async_send(session, nullptr, 0, 0)};
                break;
            case op::recv:
                results = {h.ntp.async_recv(session, nullptr, 0, 1, 5),
                           h.ntp.async_recv(session, nullptr, 0, 1)};
                break;
            case op::recv_some:
                results = {h.ntp.async_recv_some(session, nullptr, 0, 1, 5),
                           h.ntp.async_recv_some(session, nullptr, 0, 1)};
                break;
            case op::handshake:
                results = {h.ntp._async_handshake(session)};
                break;
            }
        }
        log.flush();
        for (int result : results)
            EXPECT_EQ(-1, result) << row.function;
        EXPECT_EQ(count_before, session->async_count.load()) << row.function;

        std::vector<std::pair<std::string, std::string>> expected;
        // Only the prefix and the "' return false" ending of the refusal line are checked; the
        // flag text between them is not.
        const std::string refused = "session->test_set_async_flag '";
        for (size_t i = 0; i < results.size(); ++i) {
            expected.emplace_back(row.function, refused);
            // i == 1 is the call without a timeout argument, which adds the overload line after
            // its refusal. Handshake rows make a single call, so their null overload_line is never
            // read.
            if (i == 1)
                expected.emplace_back(row.function, row.overload_line);
        }
        const std::vector<varnex_test::log_entry> lines = capture.written();
        ASSERT_EQ(expected.size(), lines.size()) << row.function;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(expected[i].first, lines[i].function) << row.function << " line " << i;
            if (expected[i].second == refused) {
                EXPECT_EQ(0u, lines[i].message.find(refused)) << lines[i].message;
                EXPECT_NE(std::string::npos, lines[i].message.find("' return false"))
                    << lines[i].message;
            } else {
                EXPECT_EQ(expected[i].second, lines[i].message);
            }
        }
    }
}

}  // namespace
