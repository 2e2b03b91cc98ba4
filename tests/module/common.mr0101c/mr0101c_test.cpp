#include "module/common/common.mr0101c/common.mr0101c.h"

#include "lib/log/log_capture.h"
#include "module/common/common.mr0101c/get_request.h"
#include "module/received_lines.h"
#include "module/service_rig.h"
#include "support/fault_server.h"
#include "support/http_answers.h"
#include "support/nginx_server.h"
#include "support/openssl_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <boost/beast/http/error.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using varnex_test::log_capture;

// Small documents of the three kinds the client fetches into memory; the
// Chinese texts are GBK bytes at run time.
const std::string k_version_text = "1.0.7.2,http://127.0.0.1/download/varnex.client/";
const std::string k_catalogue =
    "<?xml version=\"1.0\" encoding=\"gbk\"?>\n"
    "<varnex.software><basic version=\"1\"/>"
    "<item name=\"zlib\" site=\"http://zlib.example/\" update=\"2024-01-02\" note=\"压缩库\"/>"
    "<item name=\"curl\" site=\"http://curl.example/\" update=\"2024-03-04\" note=\"传输工具\"/>"
    "</varnex.software>\n";
const std::string k_entry =
    "<?xml version=\"1.0\" encoding=\"gbk\"?>\n"
    "<varnex.software><basic name=\"zlib\"/>"
    "<subitem type=\"源码\" name=\"zlib\" version=\"1.3\" time=\"2024-01-02\" platform=\"all\" "
    "size=\"1MB\" url=\"http://127.0.0.1/zlib-1.3.tar.gz\" note=\"稳定版\"/>"
    "</varnex.software>\n";

class mr0101c_service : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::remove(wyxcppbase::wyxlog::default_file_name().c_str());
        std::string error;
        s_started = module_test::start_service(&error);
        ASSERT_TRUE(s_started) << error;
    }
    static void TearDownTestSuite() { module_test::stop_service(); }
    void SetUp() override { ASSERT_TRUE(s_started); }
    static bool s_started;
};
bool mr0101c_service::s_started = false;

TEST_F(mr0101c_service, reads_the_three_kinds_of_document_into_memory) {
    test_support::temp_dir docroot("mr0101c-docroot");
    const struct {
        const char* target;
        const std::string& content;
    } documents[] = {
        {"/download/varnex.client/version.txt", k_version_text},
        {"/download/varnex.client/varnex.software.xml", k_catalogue},
        {"/download/varnex.client/items/varnex.software.zlib.xml", k_entry},
    };
    for (const auto& document : documents)
        ASSERT_TRUE(docroot.write_file(document.target + 1, document.content));
    test_support::nginx_site site;
    site.name = "catalogue";
    site.docroot = docroot.path();
    test_support::nginx_server server({site});
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;

    for (const auto& document : documents) {
        SCOPED_TRACE(document.target);
        module_test::request_outcome outcome;
        ASSERT_TRUE(module_test::run_request("127.0.0.1", server.port("catalogue"), "0x01-0x01-c",
                                             false, document.target, &outcome));
        EXPECT_EQ(outcome.errcode, 0) << outcome.errstr;
        EXPECT_EQ(outcome.status, 200u);
        EXPECT_EQ(outcome.body, document.content);
        // The target is gone from the session once reading started.
        EXPECT_EQ(outcome.local_path, "");
    }
}

TEST_F(mr0101c_service, sends_get_with_bare_host_user_agent_and_target) {
    const auto server = module_test::answering_server(test_support::ok_answer("ok"));
    ASSERT_TRUE(server);

    module_test::request_outcome outcome;
    ASSERT_TRUE(module_test::run_request("127.0.0.1", server->port(), "0x01-0x01-c", false,
                                         "/download/varnex.client/version.txt", &outcome));
    EXPECT_EQ(outcome.errcode, 0) << outcome.errstr;
    EXPECT_EQ(outcome.body, "ok");
    const std::string request = server->last_request();
    EXPECT_EQ(request.rfind("GET /download/varnex.client/version.txt HTTP/1.1\r\n", 0), 0u)
        << request;
    // Host carries the host text alone although the port is not 80.
    EXPECT_NE(request.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nUser-Agent: Boost.Beast/313\r\n"), std::string::npos) << request;
}

TEST_F(mr0101c_service, an_unreachable_server_fails_the_request_not_the_module) {
    module_test::request_outcome outcome;
    // A free port with nobody listening: the connect is refused.
    ASSERT_TRUE(module_test::run_request("127.0.0.1", test_support::free_port(), "0x01-0x01-c",
                                         false, "/download/varnex.client/version.txt", &outcome));
    EXPECT_NE(outcome.errcode, 0);
    EXPECT_EQ(outcome.body, "");
}

// A target holding a control byte would end the request line, or the
// request, early: it is refused before anything is sent. A space and bytes
// 0x80-0xFF are percent-encoded, so such a target still reads.
TEST_F(mr0101c_service, targets_cannot_split_the_request_and_odd_paths_still_read) {
    const auto server = module_test::answering_server(test_support::ok_answer("ok"));
    ASSERT_TRUE(server);
    const struct {
        const char* what;
        std::string target;
        std::string shown;  // the target as the refusal line shows it
    } refused[] = {
        {"a second request", "/version.txt\r\nX-Injected: yes\r\n\r\nGET /evil",
         "/version.txt\\x0D\\x0AX-Injected: yes\\x0D\\x0A\\x0D\\x0AGET /evil"},
        {"a header of its own", "/a HTTP/1.1\nX-Injected: yes", "/a HTTP/1.1\\x0AX-Injected: yes"},
        {"a tab", "/a\tb", "/a\\x09b"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const unsigned before = server->connections();
        module_test::request_outcome outcome;
        ASSERT_TRUE(module_test::run_request("127.0.0.1", server->port(), "0x01-0x01-c", false,
                                             c.target, &outcome));
        EXPECT_EQ(outcome.errcode, -1);
        EXPECT_TRUE(module_test::log_shows_chain({
            {"wyxproduct::common_mr0101c::_send_download_request",
             "request target '" + c.shown + "' holds a control byte"},
            {"wyxproduct::common_mr0101c::process", "this->_send_download_request failed"},
            {"wyxcppnet::wyxmdgeneral::onconnect", "session->module()->process failed"},
        }));
        // The connection was made, but no byte of a request went over it.
        EXPECT_TRUE(test_support::wait_until([&] { return server->connections() == before + 1; }));
        EXPECT_EQ(server->last_request(), "");
    }

    test_support::temp_dir docroot("mr0101c-odd-names");
    const struct {
        std::string target;
        std::string wire;  // in the request line
        std::string file;  // what nginx serves it from
    } encoded[] = {
        {"/dir/a b.txt", "/dir/a%20b.txt", "dir/a b.txt"},
        {"/\xC8\xED\xBC\xFE.txt", "/%C8%ED%BC%FE.txt", "\xC8\xED\xBC\xFE.txt"},
        // An escape already in the target stays as it is.
        {"/c%20d.txt", "/c%20d.txt", "c d.txt"},
    };
    for (const auto& c : encoded)
        ASSERT_TRUE(docroot.write_file(c.file, "content of " + c.target));
    test_support::nginx_site site;
    site.name = "odd";
    site.docroot = docroot.path();
    test_support::nginx_server nginx({site});
    std::string error;
    ASSERT_TRUE(nginx.start(&error)) << error;
    for (const auto& c : encoded) {
        SCOPED_TRACE(c.target);
        module_test::request_outcome outcome;
        ASSERT_TRUE(module_test::run_request("127.0.0.1", nginx.port("odd"), "0x01-0x01-c", false,
                                             c.target, &outcome));
        EXPECT_EQ(outcome.errcode, 0) << outcome.errstr;
        EXPECT_EQ(outcome.body, "content of " + c.target);
        // nginx logs a request after it has answered it.
        EXPECT_TRUE(test_support::wait_until([&] {
            return nginx.access_log().find("\"GET " + c.wire + " HTTP/1.1\"") != std::string::npos;
        })) << nginx.access_log();
    }
}

// A server may send interim answers (1xx, 101 aside) before its final one,
// asked for or not: they are read past, over HTTP and HTTPS alike, and the
// final answer decides as it would alone.
TEST_F(mr0101c_service, interim_answers_before_the_final_one_are_read_past) {
    using namespace module_test;
    using namespace test_support;
    const std::string body = test_support::patterned_bytes(300 * 1024);
    const boost::system::error_code eof = boost::beast::http::error::end_of_stream;
    const std::string cut_line =
        "async_receive failed with <" + std::to_string(eof.value()) + ": " + eof.message() + ">";
    const struct {
        const char* name;  // of the answer on the HTTPS server
        std::string response;
        int errcode;
        unsigned status;   // 0: not looked at (a read cut off leaves no message)
        const char* body;  // null: not looked at
        std::vector<std::string> lines;
    } cases[] = {
        {"continue", k_continue + ok_answer(body), 0, 200, body.c_str(), {}},
        {"hints", k_early_hints + ok_answer(body), 0, 200, body.c_str(), {}},
        {"processing", k_continue + k_processing + ok_answer(body), 0, 200, body.c_str(), {}},
        // In memory only 200 succeeds.
        {"redirect", k_continue + found_answer("http://127.0.0.1/elsewhere"), -1, 302, "moved",
         {"http response failed with return code '302'", k_read_failed}},
        {"missing", k_continue + k_not_found, -1, 404, "nope",
         {"http response failed with return code '404'", k_read_failed}},
        // Cut off after the interim answer, as a server that closes unanswered.
        {"cut", k_continue, -1, 0, nullptr, {cut_line, k_read_failed}},
        {"unanswered", "", -1, 0, nullptr, {cut_line, k_read_failed}},
        {"switching", k_switching, -1, 101, nullptr,
         {"http response failed with return code '101'", k_read_failed}},
        {"unknown", k_unknown_code, -1, 999, nullptr,
         {"http response failed with return code '999'", k_read_failed}},
    };

    test_support::test_pki pki;
    std::string error;
    ASSERT_TRUE(pki.create(&error)) << error;
    test_support::scoped_env trust("SSL_CERT_FILE", pki.ca_file());
    test_support::openssl_http_server https(pki.valid());
    for (const auto& c : cases)
        ASSERT_TRUE(https.add_response(c.name, c.response));
    ASSERT_TRUE(https.start(&error)) << error;

    for (const bool tls : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (tls ? " over HTTPS" : " over HTTP"));
            const auto http = tls ? nullptr : answering_server(c.response);
            ASSERT_TRUE(tls || http);
            const received_lines lines;
            request_outcome outcome;
            ASSERT_TRUE(run_request(tls ? "localhost" : "127.0.0.1",
                                    tls ? https.port() : http->port(), "0x01-0x01-c", tls,
                                    std::string("/") + c.name, &outcome));
            EXPECT_EQ(outcome.errcode, c.errcode) << outcome.errstr;
            if (c.status != 0) {
                EXPECT_EQ(outcome.status, c.status);
            }
            if (c.body) {
                EXPECT_TRUE(outcome.body == c.body) << outcome.body.size() << " bytes";
            }
            EXPECT_EQ(lines.messages(), c.lines);
        }
    }
}

TEST(mr0101c_steps, step_three_ends_and_unknown_steps_fail) {
    log_capture capture;
    wyxproduct::common_mr0101c module(nullptr, "0x01-0x01-c", "", "", "");
    wyxcppnet::wyxsession session;
    session.step = 3;
    EXPECT_EQ(module.process(&session), 0);
    EXPECT_TRUE(capture.lines().empty());
    for (unsigned step : {0u, 4u}) {
        session.step = step;
        EXPECT_EQ(module.process(&session), -1);
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(varnex_test::function_of(lines[0]), "wyxproduct::common_mr0101c::process");
        EXPECT_EQ(varnex_test::message_of(lines[0]),
                  "unknown step '" + std::to_string(step) + "'");
    }
}

// The shared form of the target: what is encoded, what stays, what is refused.
TEST(mr0101c_steps, request_targets_on_the_wire) {
    const struct {
        std::string target;
        bool sent;
        std::string wire;
    } cases[] = {
        {"/download/varnex.client/version.txt", true, "/download/varnex.client/version.txt"},
        {"", true, ""},  // an accepted session's
        {"/a b", true, "/a%20b"},
        {"/\x80\xFF", true, "/%80%FF"},
        {"/\xB1\x5C", true, "/%B1\\"},  // a GBK trail byte in ASCII range stays
        {"/%41?q=a%20b&r=~#frag", true, "/%41?q=a%20b&r=~#frag"},
        {std::string("/a\0b", 4), false, ""},
        {"/a\x1F", false, ""},
        {"/a\x7F", false, ""},
        {"/a\r", false, ""},
    };
    for (const auto& c : cases) {
        std::string wire = "untouched";
        EXPECT_EQ(wyxproduct::encode_request_target(c.target, wire), c.sent) << c.target;
        EXPECT_EQ(wire, c.sent ? c.wire : "untouched") << c.target;
    }
}

}  // namespace
