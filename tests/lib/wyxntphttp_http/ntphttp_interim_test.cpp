#include "wyxntphttp/ntphttp.h"

#include "lib/log/log_capture.h"
#include "support/fault_server.h"
#include "support/http_answers.h"
#include "support/openssl_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/wait_until.h"
#include "transport_harness.h"

#include <gtest/gtest.h>

#include <boost/beast/http/error.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using transport_test::get_result;
using transport_test::http_sock;
using transport_test::run_get;
using transport_test::transport_harness;
using wyxcppnet::wyxsession;
namespace http = boost::beast::http;

const char k_received[] = "wyxcppnet::wyxntphttp::_received";
using test_support::k_continue;
using test_support::k_early_hints;
using test_support::k_processing;
const std::string k_ok = test_support::ok_answer("hello");

test_support::fault_script closing_after(const std::string& response) {
    return {response, test_support::fault_script::ending::close};
}

std::string repeated(const std::string& text, unsigned times) {
    std::string out;
    for (unsigned i = 0; i < times; ++i)
        out += text;
    return out;
}

std::string failed_line(const wyxsession* session) {
    char text[128];
    std::snprintf(text, sizeof text, "%s failed with session %p", k_received,
                  static_cast<const void*>(session));
    return text;
}

std::string receive_error_line(http::error error) {
    const boost::system::error_code ec = http::make_error_code(error);
    return "async_receive failed with <" + std::to_string(ec.value()) + ": " + ec.message() + ">";
}

// What the I/O threads log (into the process's default logger) while it
// lives; the logger's file is put back afterwards.
class io_thread_log {
public:
    io_thread_log() : m_previous(wyxcppbase::g_log_default.file_name()) {}
    ~io_thread_log() {
        wyxcppbase::g_log_default.flush();
        wyxcppbase::g_log_default.set_file_name(m_previous);
    }
    // The messages logged under _received so far.
    std::vector<std::string> received_lines() {
        wyxcppbase::g_log_default.flush();
        std::vector<std::string> found;
        for (const varnex_test::log_entry& e : m_capture.written())
            if (e.function == k_received)
                found.push_back(e.message);
        return found;
    }

private:
    std::string m_previous;
    varnex_test::log_capture m_capture{wyxcppbase::g_log_default};
};

// What a read of one answer must come to, into memory or into a file.
struct interim_case {
    const char* what;
    std::string response;
    int errcode;
    const char* body;  // null: the read fails
    std::vector<std::string> lines;  // under _received, before the failure line
};

void check_read(const interim_case& c, const get_result& r, const std::string& file,
                io_thread_log& log) {
    ASSERT_TRUE(r.complete);
    ASSERT_EQ(3u, r.events.size());
    EXPECT_EQ(wyxcppnet::na_recv, r.events[2].na);
    EXPECT_EQ(c.errcode, r.events[2].errcode);
    // One receive operation however many answers came before the final one.
    EXPECT_EQ(3, r.session->async_count.load());
    EXPECT_EQ(0, r.session->recv_continue);
    EXPECT_EQ(0u, r.session->async_flags[wyxcppnet::async_slot_recv].load());
    std::vector<std::string> lines = c.lines;
    if (c.errcode != 0)
        lines.push_back(failed_line(r.session));
    EXPECT_EQ(lines, log.received_lines());
    auto* sock = http_sock(r.session);
    if (c.body == nullptr)
        return;
    if (file.empty()) {
        EXPECT_EQ(200u, sock->response().result_int());
        EXPECT_EQ(c.body, sock->response().body());
        // Nothing of the interim answers stays in the final one.
        EXPECT_EQ(0u, sock->response().count(http::field::link));
    } else {
        EXPECT_EQ(200u, sock->response_file().get().result_int());
        sock->response_file().get().body().close();
        EXPECT_EQ(c.body, test_support::read_file(file));
    }
}

// Interim answers are read past, into memory and into a file alike; the
// final answer decides as it would alone.
TEST(ntphttp_interim, answers_before_the_final_one_are_read_past) {
    const unsigned bound = wyxcppnet::wyxntphttp::max_interim_responses;
    const interim_case cases[] = {
        {"100 then 200", k_continue + k_ok, 0, "hello", {}},
        {"103 with a Link field then 200", k_early_hints + k_ok, 0, "hello", {}},
        {"100, 102 then 200", k_continue + k_processing + k_ok, 0, "hello", {}},
        {"as many as are read past, then 200", repeated(k_processing, bound) + k_ok, 0, "hello",
         {}},
        {"one more than are read past", repeated(k_processing, bound + 1) + k_ok, -1, nullptr,
         {"http response failed with return code '102' after '" + std::to_string(bound) +
          "' interim responses"}},
        {"100 then 404", k_continue + test_support::k_not_found, -1, nullptr,
         {"http response failed with return code '404'"}},
        // Cut off after the interim answer: as if it had never come.
        {"100 then close", k_continue, -1, nullptr, {receive_error_line(http::error::end_of_stream)}},
        {"100 then half a header", k_continue + "HTTP/1.1 200 OK\r\nContent-Le", -1, nullptr,
         {receive_error_line(http::error::partial_message)}},
        // 101 would switch protocols: a final answer we did not ask for.
        {"101", test_support::k_switching, -1, nullptr,
         {"http response failed with return code '101'"}},
        // A code Beast does not know is logged as the server sent it.
        {"999", test_support::k_unknown_code, -1, nullptr,
         {"http response failed with return code '999'"}},
    };
    for (const bool into_file : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (into_file ? " into a file" : " into memory"));
            test_support::fault_server server(closing_after(c.response));
            std::string error;
            ASSERT_TRUE(server.start(&error)) << error;
            test_support::temp_dir files("ntphttp-interim");
            const std::string file = into_file ? files.file("out") : std::string();
            transport_harness h;
            io_thread_log log;
            check_read(c, run_get(h, "127.0.0.1", server.port(), false, "/", file), file, log);
        }
    }
}

// The usual way: the interim answer first, the final one when it is ready.
// Each goes in a read step of its own, with its own token and timer.
TEST(ntphttp_interim, final_answer_sent_later_is_read_in_a_step_of_its_own) {
    for (const bool into_file : {false, true}) {
        SCOPED_TRACE(into_file ? "into a file" : "into memory");
        test_support::fault_server server(closing_after(k_continue));
        server.hold_back(k_ok);
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        test_support::temp_dir files("ntphttp-interim");
        transport_harness h;
        wyxsession* session = transport_test::connected_and_sent(h, server.port());
        ASSERT_NE(nullptr, session);
        auto* sock = http_sock(session);
        if (into_file) {
            sock->response_to_file = 1;
            boost::system::error_code ec;
            sock->response_file().get().body().open(files.file("out").c_str(),
                                                    boost::beast::file_mode::write, ec);
            ASSERT_FALSE(ec) << ec.message();
        }
        ASSERT_EQ(0, h.ntp.async_recv_some(session, nullptr, 0, 1, 5));
        // Tokens so far: connect, send, the first read step; the next one
        // starts once the interim answer is read.
        ASSERT_TRUE(test_support::wait_until([&] { return session->get_na_seq() >= 4; }));
        EXPECT_EQ(2u, h.event_count());
        server.release();
        auto e = h.event(3);
        EXPECT_EQ(wyxcppnet::na_recv, e.na);
        EXPECT_EQ(0, e.errcode) << e.errstr;
        EXPECT_EQ(3, session->async_count.load());
        if (into_file) {
            sock->response_file().get().body().close();
            EXPECT_EQ("hello", test_support::read_file(files.file("out")));
        } else {
            EXPECT_EQ("hello", sock->response().body());
        }
        ASSERT_TRUE(h.settle());
        EXPECT_EQ(3u, h.event_count());
    }
}

// The file parse that follows an interim answer keeps what the module set
// up: the open file and the body limit.
TEST(ntphttp_interim, file_parse_after_an_interim_answer_keeps_its_limit) {
    test_support::fault_server server(closing_after(
        k_continue + "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'x')));
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    transport_harness h;
    wyxsession* session = transport_test::connected_and_sent(h, server.port());
    ASSERT_NE(nullptr, session);
    test_support::temp_dir files("ntphttp-interim");
    auto* sock = http_sock(session);
    sock->response_to_file = 1;
    sock->response_file().body_limit(999);
    boost::system::error_code ec;
    sock->response_file().get().body().open(files.file("out").c_str(),
                                            boost::beast::file_mode::write, ec);
    ASSERT_FALSE(ec) << ec.message();
    io_thread_log log;
    ASSERT_EQ(0, h.ntp.async_recv_some(session, nullptr, 0, 1, 5));
    EXPECT_EQ(-1, h.event(3).errcode);
    EXPECT_EQ((std::vector<std::string>{receive_error_line(http::error::body_limit),
                                        failed_line(session)}),
              log.received_lines());
}

// Over TLS, from OpenSSL's own server: the same reading past, from the TLS
// stream.
TEST(ntphttp_interim, tls_answers_before_the_final_one_are_read_past) {
    test_support::test_pki pki;
    std::string error;
    ASSERT_TRUE(pki.create(&error)) << error;
    test_support::scoped_env trust("SSL_CERT_FILE", pki.ca_file());
    test_support::openssl_http_server server(pki.valid());
    ASSERT_TRUE(server.add_response("continue", k_continue + k_early_hints + k_ok));
    ASSERT_TRUE(server.add_response("cut", k_continue));
    ASSERT_TRUE(server.start(&error)) << error;
    const struct {
        const char* target;
        interim_case expected;
    } cases[] = {
        {"/continue", {"100, 103 then 200", "", 0, "hello", {}}},
        // The server ends TLS cleanly after the interim answer.
        {"/cut", {"100 then close", "", -1, nullptr,
                  {receive_error_line(http::error::end_of_stream)}}},
    };
    for (const bool into_file : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.target) + (into_file ? " into a file" : " into memory"));
            test_support::temp_dir files("ntphttp-interim");
            const std::string file = into_file ? files.file("out") : std::string();
            transport_harness h;
            io_thread_log log;
            const get_result r = run_get(h, "127.0.0.1", server.port(), true, c.target, file);
            check_read(c.expected, r, file, log);
        }
    }
}

}  // namespace
