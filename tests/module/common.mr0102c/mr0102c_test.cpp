#include "module/common/common.mr0102c/common.mr0102c.h"

#include "module/service_rig.h"
#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

namespace {

namespace fs = boost::filesystem;

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The test's own working directory: the module writes relative to it.
class working_dir {
public:
    explicit working_dir(bool with_downloads) {
        m_previous = fs::current_path().string();
        m_dir.make_dir("work");
        if (with_downloads)
            m_dir.make_dir("work/downloads");
        fs::current_path(m_dir.file("work"));
    }
    ~working_dir() { fs::current_path(m_previous); }
    const test_support::temp_dir& root() const { return m_dir; }
    std::string downloaded(const std::string& name) const {
        return test_support::read_file(m_dir.file("work/downloads/" + name));
    }

private:
    test_support::temp_dir m_dir{"mr0102c-work"};
    std::string m_previous;
};

// Two nginx instances: the targets (one TLS and one plain site) and the
// front site whose routes redirect to them and to itself.
class mr0102c_service : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::remove(wyxcppbase::wyxlog::default_file_name().c_str());
        std::string error;
        s_rig = std::make_unique<rig>();
        rig& r = *s_rig;
        ASSERT_TRUE(r.pki.create(&error)) << error;
        r.trust = std::make_unique<test_support::scoped_env>("SSL_CERT_FILE", r.pki.ca_file());

        r.big = random_bytes(4 * 1024 * 1024 + 123, 1);
        r.tls_content = random_bytes(70000, 2);
        r.target_content = random_bytes(50000, 3);
        ASSERT_TRUE(r.targets_root.write_file("tls.bin", r.tls_content));
        ASSERT_TRUE(r.targets_root.write_file("target.bin", r.target_content));
        ASSERT_TRUE(r.front_root.write_file("big.bin", r.big));

        test_support::nginx_site tls;
        tls.name = "tls";
        tls.docroot = r.targets_root.path();
        tls.tls = test_support::nginx_tls{r.pki.valid().cert_file, r.pki.valid().key_file,
                                          "TLSv1.2", ""};
        test_support::nginx_site plain;
        plain.name = "plain";
        plain.docroot = r.targets_root.path();
        r.targets = std::make_unique<test_support::nginx_server>(
            std::vector<test_support::nginx_site>{tls, plain});
        ASSERT_TRUE(r.targets->start(&error)) << error;

        const std::string tls_port = std::to_string(r.targets->port("tls"));
        const std::string plain_port = std::to_string(r.targets->port("plain"));
        test_support::nginx_site front;
        front.name = "front";
        front.docroot = r.front_root.path();
        front.routes = {
            {"/to-tls", 302, "https://localhost:" + tls_port + "/tls.bin"},
            {"/moved", 301, "http://127.0.0.1:" + plain_port + "/target.bin"},
            {"/loop", 302, "http://127.0.0.1:$server_port/loop"},
            {"/to-dotdot", 302, "http://127.0.0.1:" + plain_port + "/sub/.."},
            {"/to-query", 302, "http://127.0.0.1:" + plain_port + "/target.bin?from=front"},
        };
        r.front = std::make_unique<test_support::nginx_server>(
            std::vector<test_support::nginx_site>{front});
        ASSERT_TRUE(r.front->start(&error)) << error;

        ASSERT_TRUE(module_test::start_service(&error)) << error;
        r.started = true;
    }
    static void TearDownTestSuite() {
        module_test::stop_service();
        s_rig.reset();
    }
    void SetUp() override { ASSERT_TRUE(s_rig && s_rig->started); }

    // Downloads the front site's path; false when the request did not run.
    static bool download(const std::string& path, module_test::request_outcome* outcome) {
        return module_test::run_request("127.0.0.1", s_rig->front->port("front"), "0x01-0x02-c",
                                        false, s_rig->front->url("front", path), outcome);
    }
    // True once the process's log holds text (session lines are written
    // when the session is recycled, just after its callbacks).
    static bool log_shows(const std::string& text) {
        return test_support::wait_until(
            [&] { return module_test::log_text().find(text) != std::string::npos; },
            std::chrono::seconds(10), std::chrono::milliseconds(50));
    }

    struct rig {
        test_support::test_pki pki;
        std::unique_ptr<test_support::scoped_env> trust;
        test_support::temp_dir targets_root{"mr0102c-targets"};
        test_support::temp_dir front_root{"mr0102c-front"};
        std::unique_ptr<test_support::nginx_server> targets;
        std::unique_ptr<test_support::nginx_server> front;
        std::string big, tls_content, target_content;
        bool started = false;
    };
    static std::unique_ptr<rig> s_rig;
};
std::unique_ptr<mr0102c_service::rig> mr0102c_service::s_rig;

TEST_F(mr0102c_service, downloads_a_file_byte_for_byte) {
    working_dir work(true);
    module_test::request_outcome outcome;
    ASSERT_TRUE(download("/big.bin", &outcome));
    EXPECT_EQ(outcome.errcode, 0) << outcome.errstr;
    EXPECT_EQ(outcome.status, 200u);
    EXPECT_EQ(outcome.local_path, "downloads/big.bin");
    const std::string got = work.downloaded("big.bin");
    EXPECT_EQ(got.size(), s_rig->big.size());
    EXPECT_TRUE(got == s_rig->big) << "the downloaded bytes differ from what nginx served";
}

TEST_F(mr0102c_service, an_existing_file_is_replaced) {
    working_dir work(true);
    ASSERT_TRUE(work.root().write_file("work/downloads/target.bin",
                                       std::string(200000, 'x')));
    module_test::request_outcome outcome;
    ASSERT_TRUE(module_test::run_request("127.0.0.1", s_rig->targets->port("plain"), "0x01-0x02-c",
                                         false, s_rig->targets->url("plain", "/target.bin"),
                                         &outcome));
    EXPECT_EQ(outcome.errcode, 0) << outcome.errstr;
    EXPECT_TRUE(work.downloaded("target.bin") == s_rig->target_content);
}

TEST_F(mr0102c_service, follows_redirects_to_https_and_to_another_port) {
    const struct {
        const char* path;
        const char* target_name;
        const std::string& content;
    } cases[] = {
        {"/to-tls", "tls.bin", s_rig->tls_content},      // 302, http to https on its own port
        {"/moved", "target.bin", s_rig->target_content},  // 301 to another plain port
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        working_dir work(true);
        module_test::request_outcome outcome;
        ASSERT_TRUE(download(c.path, &outcome));
        EXPECT_EQ(outcome.errcode, 0) << outcome.errstr;
        EXPECT_TRUE(work.downloaded(c.target_name) == c.content);
        // The redirect's own body stays in the file named after the first URL.
        EXPECT_TRUE(fs::exists(work.root().file(std::string("work/downloads") + c.path)));
    }
}

TEST_F(mr0102c_service, a_redirect_loop_is_stopped_after_twenty_redirects) {
    working_dir work(true);
    const std::size_t before = count_of(s_rig->front->access_log(), "GET /loop ");
    module_test::request_outcome outcome;
    ASSERT_TRUE(download("/loop", &outcome));
    // The innermost session's failure reached the first one through every level.
    EXPECT_EQ(outcome.errcode, -1);
    EXPECT_TRUE(log_shows("redirect limit of 20 reached, not following 'http://127.0.0.1:"));
    EXPECT_TRUE(log_shows("subse "));
    // The first request and twenty redirects reached the server, nothing more.
    EXPECT_TRUE(test_support::wait_until(
        [&] { return count_of(s_rig->front->access_log(), "GET /loop ") - before == 21; }))
        << count_of(s_rig->front->access_log(), "GET /loop ") - before;
}

TEST_F(mr0102c_service, a_missing_downloads_directory_fails_at_the_open) {
    working_dir work(false);
    module_test::request_outcome outcome;
    ASSERT_TRUE(download("/big.bin", &outcome));
    EXPECT_EQ(outcome.errcode, -1);
    EXPECT_TRUE(log_shows("response_file().get().body().open 'downloads/big.bin' failed <"));
    // Nothing was created in its place.
    EXPECT_TRUE(fs::is_empty(work.root().file("work")));
}

TEST_F(mr0102c_service, a_location_without_scheme_separator_fails_the_download) {
    test_support::fault_script script;
    script.response =
        "HTTP/1.1 302 Found\r\nLocation: elsewhere/next.bin\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n";
    test_support::fault_server server(script);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    working_dir work(true);
    module_test::request_outcome outcome;
    ASSERT_TRUE(module_test::run_request("127.0.0.1", server.port(), "0x01-0x02-c", false,
                                         server.url("/first.bin"), &outcome));
    EXPECT_EQ(outcome.errcode, -1);
    EXPECT_TRUE(log_shows("strstr '://' in 'elsewhere/next.bin' return NULL"));
    EXPECT_TRUE(log_shows("wyxutil::url_host failed"));
    EXPECT_EQ(server.connections(), 1u);
}

// Whatever the server's URL says, the only files written are directly in
// "downloads/"; names that cannot stand there are refused before any request.
TEST_F(mr0102c_service, no_url_writes_outside_downloads) {
    const struct {
        const char* path;
        bool refused;
    } cases[] = {
        {"/..", true},
        {"/files/.", true},
        {"/files/", true},                       // empty last segment
        {"/files\\", true},                      // empty last segment after "\"
        {"/big.bin?x=1", true},                  // a query makes the name
        {"/big.bin?to=../../escape", false},     // "escape": inside
        {"/files/..\\..\\escape-bs.bin", false}, // "escape-bs.bin": inside
        {"/%2e%2e%2fescape", false},             // nothing is decoded
        {"/name:stream", true},
        {"/to-dotdot", true},                    // a redirect to ".." fails its parent
        {"/to-query", true},                     // a redirect to a query name
    };
    working_dir work(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        module_test::request_outcome outcome;
        ASSERT_TRUE(download(c.path, &outcome));
        // An accepted name may still meet an error status of the server.
        if (c.refused)
            EXPECT_EQ(outcome.errcode, -1);
        else
            EXPECT_TRUE(outcome.errcode == 0 || outcome.status >= 400)
                << outcome.status << " " << outcome.errstr;
    }
    EXPECT_TRUE(log_shows("refused local file name '..' of url 'http://127.0.0.1:"));
    const fs::path downloads = fs::path(work.root().file("work/downloads"));
    for (fs::recursive_directory_iterator it(work.root().path()), end; it != end; ++it) {
        if (fs::is_directory(it->path()))
            continue;
        EXPECT_EQ(it->path().parent_path(), downloads) << it->path();
    }
    EXPECT_TRUE(fs::exists(downloads / "escape"));
    EXPECT_TRUE(fs::exists(downloads / "escape-bs.bin"));
    EXPECT_TRUE(fs::exists(downloads / "%2e%2e%2fescape"));
    // The redirects themselves were downloaded; their targets were not.
    EXPECT_TRUE(fs::exists(downloads / "to-dotdot"));
    EXPECT_FALSE(fs::exists(downloads / "target.bin?from=front"));
}

TEST(mr0102c_names, local_file_names) {
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"setup-1.2.tar.gz", true},
        {"\xB1\x5C.txt", true},   // GBK character whose trail byte is "\"
        {"\xB1\x7C.bin", true},   // GBK character whose trail byte is "|"
        {"软件.zip", true},
        {"", false},
        {".", false},
        {"..", false},
        {"...", true},
        {"a|b", false},
        {"a?b=1", false},
        {"c:x", false},
        {"tab\there", false},
        {"a*", false},
        {"\"q\"", false},
        {"<x>", false},
        {"\xB1", true},  // a lone lead byte at the end is kept as it is
    };
    for (const auto& c : cases)
        EXPECT_EQ(wyxproduct::common_mr0102c::is_safe_file_name(c.name), c.safe) << c.name;
}

TEST(mr0102c_names, host_to_connect_to) {
    const struct {
        const char* host_part;
        const char* host;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.0.1:8080", "127.0.0.1"},
        {"localhost:", "localhost"},
        {"user:secret@example.test:8443", "example.test"},
        {"[::1]:8443", "::1"},
        {"[::1", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wyxproduct::common_mr0102c::connect_host(c.host_part), c.host) << c.host_part;
}

}  // namespace
