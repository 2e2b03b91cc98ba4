#include "module/common/common.mr0101c/common.mr0101c.h"

#include "lib/wyxstring/log_capture.h"
#include "module/service_rig.h"
#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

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
    test_support::fault_script script;
    script.response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    test_support::fault_server server(script);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;

    module_test::request_outcome outcome;
    ASSERT_TRUE(module_test::run_request("127.0.0.1", server.port(), "0x01-0x01-c", false,
                                         "/download/varnex.client/version.txt", &outcome));
    EXPECT_EQ(outcome.errcode, 0) << outcome.errstr;
    EXPECT_EQ(outcome.body, "ok");
    const std::string request = server.last_request();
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

TEST(mr0101c_steps, step_three_ends_and_unknown_steps_fail) {
    log_capture capture;
    wyxproduct::common_mr0101c module(nullptr, "0x01-0x01-c", "", "", "");
    wyxcppnet::wyxsession session;
    session.step = 3;
    EXPECT_EQ(module.process(&session), 0);
    for (unsigned step : {0u, 4u}) {
        session.step = step;
        EXPECT_EQ(module.process(&session), -1);
        const auto messages = capture.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "unknown step '" + std::to_string(step) + "'");
    }
}

}  // namespace
