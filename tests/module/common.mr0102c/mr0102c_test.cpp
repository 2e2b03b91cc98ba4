#include "module/common/common.mr0102c/common.mr0102c.h"

#include "lib/log/log_capture.h"
#include "module/interim_answers.h"
#include "module/received_lines.h"
#include "module/service_rig.h"
#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/openssl_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <boost/beast/http/error.hpp>
#include <boost/filesystem.hpp>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using varnex_test::log_capture;

namespace fs = boost::filesystem;
using log_line = varnex_test::log_entry;
using names = std::vector<std::string>;

const char k_process[] = "wyxproduct::common_mr0102c::process";
const char k_send[] = "wyxproduct::common_mr0102c::_send_download_request";
const char k_open[] = "wyxproduct::common_mr0102c::_recv_download_response";
const char k_completed[] = "wyxproduct::common_mr0102c::_recv_download_completed";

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

std::string open_line(const std::string& path, int error, const char* text) {
    return "((wyxsockhttp *)session->sock())->response_file().get().body().open '" + path +
           "' failed <" + std::to_string(error) + ": " + text + ">";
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
    // Every file below the working directory, relative to it, sorted. A
    // file removed while it is listed (a session being recycled) is left out.
    names files() const {
        names found;
        const fs::path work(m_dir.file("work"));
        boost::system::error_code ec;
        for (fs::recursive_directory_iterator it(work, ec), end; !ec && it != end;
             it.increment(ec)) {
            boost::system::error_code kind_ec;
            if (!fs::is_directory(it->path(), kind_ec) && !kind_ec)
                found.push_back(it->path().lexically_relative(work).string());
        }
        std::sort(found.begin(), found.end());
        return found;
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
        // Names whose path needs percent-encoding on the wire.
        for (const char* name : {"dir/a b.bin", "\xC8\xED\xBC\xFE.zip", "\xB1\x5C.txt",
                                 "ok/a Foo/b.bin"})
            ASSERT_TRUE(r.targets_root.write_file(name, std::string("content of ") + name));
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
        return download_url(s_rig->front->port("front"), s_rig->front->url("front", path),
                            outcome);
    }
    static bool download_url(std::uint16_t port, const std::string& url,
                             module_test::request_outcome* outcome) {
        return module_test::run_request("127.0.0.1", port, "0x01-0x02-c", false, url, outcome);
    }
    static std::string plain_url(const std::string& path) {
        return s_rig->targets->url("plain", path);
    }
    // True once the process's log holds text (session lines are written
    // when the session is recycled, just after its callbacks).
    static bool log_shows(const std::string& text) {
        return test_support::wait_until(
            [&] { return module_test::log_text().find(text) != std::string::npos; },
            std::chrono::seconds(30), std::chrono::milliseconds(50));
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
    // The file it was written into under another name is gone.
    EXPECT_EQ(work.files(), names{"downloads/big.bin"});
}

TEST_F(mr0102c_service, an_existing_file_is_replaced) {
    working_dir work(true);
    ASSERT_TRUE(work.root().write_file("work/downloads/target.bin",
                                       std::string(200000, 'x')));
    module_test::request_outcome outcome;
    ASSERT_TRUE(download_url(s_rig->targets->port("plain"), plain_url("/target.bin"), &outcome));
    EXPECT_EQ(outcome.errcode, 0) << outcome.errstr;
    EXPECT_TRUE(work.downloaded("target.bin") == s_rig->target_content);
    EXPECT_EQ(work.files(), names{"downloads/target.bin"});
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
        // The redirect's own body is no download: only the target's file is left.
        EXPECT_EQ(work.files(), names{std::string("downloads/") + c.target_name});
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
    EXPECT_EQ(work.files(), names{});
}

TEST_F(mr0102c_service, a_missing_downloads_directory_fails_at_the_open) {
    working_dir work(false);
    module_test::request_outcome outcome;
    ASSERT_TRUE(download("/big.bin", &outcome));
    EXPECT_EQ(outcome.errcode, -1);
    EXPECT_TRUE(module_test::log_shows_chain({
        {k_open, open_line("downloads/big.bin", ENOENT, "No such file or directory")},
        {k_process, "this->_recv_download_response failed"},
        {"wyxcppnet::wyxmdgeneral::onsend", "session->module()->process failed"},
    }));
    // Nothing was created in its place.
    EXPECT_TRUE(fs::is_empty(work.root().file("work")));
}

TEST_F(mr0102c_service, a_location_without_scheme_separator_fails_the_download) {
    const auto server = module_test::answering_server(
        "HTTP/1.1 302 Found\r\nLocation: elsewhere/next.bin\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n");
    ASSERT_TRUE(server);
    working_dir work(true);
    module_test::request_outcome outcome;
    ASSERT_TRUE(download_url(server->port(), server->url("/first.bin"), &outcome));
    EXPECT_EQ(outcome.errcode, -1);
    EXPECT_TRUE(module_test::log_shows_chain({
        {"wyxcppbase::wyxutil::url_host", "strstr '://' in 'elsewhere/next.bin' return NULL"},
        {k_completed, "wyxutil::url_host failed"},
        {k_process, "this->_recv_download_completed failed"},
        {"wyxcppnet::wyxmdgeneral::onrecv", "session->module()->process failed"},
    }));
    EXPECT_EQ(server->connections(), 1u);
    EXPECT_EQ(work.files(), names{});
}

// A name the file system would refuse fails where the file is opened, after
// the request went out, with the open's line and an error of the file
// system's kind; nothing is created anywhere. A GBK character whose trail
// byte is "\" is a plain name and downloads.
TEST_F(mr0102c_service, refused_names_fail_at_the_open_after_the_request_is_sent) {
    const auto server = module_test::answering_server(
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    ASSERT_TRUE(server);
    const struct {
        const char* path;        // of the URL
        const char* wire;        // in the request line
        const char* local_path;  // the open line's path
        int error;
        const char* error_text;
    } cases[] = {
        // A URL that ends in "/" names the folder itself.
        {"/files/", "/files/", "downloads/.", EISDIR, "Is a directory"},
        {"/files\\", "/files\\", "downloads/.", EISDIR, "Is a directory"},
        {"/files/.", "/files/.", "downloads/.", EISDIR, "Is a directory"},
        {"/files/..", "/files/..", "downloads/..", EISDIR, "Is a directory"},
        // A query makes the name.
        {"/big.bin?x=1", "/big.bin?x=1", "downloads/big.bin?x=1", EINVAL, "Invalid argument"},
        {"/name:stream", "/name:stream", "downloads/name:stream", EINVAL, "Invalid argument"},
        {"/a|b", "/a|b", "downloads/a|b", EINVAL, "Invalid argument"},
        // 0x81 leads no character here ("?" is no trail byte): "?" counts.
        {"/a\x81?x=1", "/a%81?x=1", "downloads/a\x81?x=1", EINVAL, "Invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        working_dir work(true);
        module_test::request_outcome outcome;
        ASSERT_TRUE(download_url(server->port(), server->url(c.path), &outcome));
        EXPECT_EQ(outcome.errcode, -1);
        EXPECT_TRUE(module_test::log_shows_chain({
            {k_open, open_line(c.local_path, c.error, c.error_text)},
            {k_process, "this->_recv_download_response failed"},
            {"wyxcppnet::wyxmdgeneral::onsend", "session->module()->process failed"},
        }));
        // The request went out as it stands.
        EXPECT_TRUE(test_support::wait_until([&] {
            return server->last_request().rfind(std::string("GET ") + c.wire + " HTTP/1.1\r\n",
                                               0) == 0;
        })) << server->last_request();
        EXPECT_EQ(work.files(), names{});
    }

    // Redirects to such names fail their child the same way, and the chain.
    const struct {
        const char* path;
        const char* local_path;
        int error;
        const char* error_text;
    } redirects[] = {
        {"/to-dotdot", "downloads/..", EISDIR, "Is a directory"},
        {"/to-query", "downloads/target.bin?from=front", EINVAL, "Invalid argument"},
    };
    for (const auto& c : redirects) {
        SCOPED_TRACE(c.path);
        working_dir work(true);
        module_test::request_outcome outcome;
        ASSERT_TRUE(download(c.path, &outcome));
        EXPECT_EQ(outcome.errcode, -1);
        EXPECT_TRUE(module_test::log_shows_chain({
            {k_open, open_line(c.local_path, c.error, c.error_text)},
            {k_process, "this->_recv_download_response failed"},
        }));
        EXPECT_EQ(work.files(), names{});
    }

    working_dir work(true);
    module_test::request_outcome outcome;
    ASSERT_TRUE(
        download_url(s_rig->targets->port("plain"), plain_url("/\xB1\x5C.txt"), &outcome));
    EXPECT_EQ(outcome.errcode, 0) << outcome.errstr;
    EXPECT_EQ(work.downloaded("\xB1\x5C.txt"), "content of \xB1\x5C.txt");
    EXPECT_EQ(work.files(), names{"downloads/\xB1\x5C.txt"});
}

// Whatever the server's URL says, the file written is a plain name directly
// in "downloads/": the name is the text after the last "/" or "\", and
// nothing in it is decoded.
TEST_F(mr0102c_service, urls_name_files_only_inside_downloads) {
    const auto server = module_test::answering_server(
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    ASSERT_TRUE(server);
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/big.bin?to=../../escape", "escape"},
        {"/files/..\\..\\escape-bs.bin", "escape-bs.bin"},
        {"/%2e%2e%2fescape", "%2e%2e%2fescape"},
        {"/a/b/\xB1\x5C..", "\xB1\x5C.."},  // "\" is the trail byte of a GBK character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        working_dir work(true);
        module_test::request_outcome outcome;
        ASSERT_TRUE(download_url(server->port(), server->url(c.path), &outcome));
        EXPECT_EQ(outcome.errcode, 0) << outcome.errstr;
        EXPECT_EQ(outcome.local_path, std::string("downloads/") + c.name);
        EXPECT_EQ(work.files(), names{std::string("downloads/") + c.name});
        EXPECT_EQ(work.downloaded(c.name), "hello");
    }
}

// A target holding a control byte would end the request line, or the
// request, early: it is refused before anything is sent. A space and bytes
// 0x80-0xFF are percent-encoded, so such a URL still downloads.
TEST_F(mr0102c_service, requests_cannot_be_split_and_odd_paths_still_download) {
    const auto server = module_test::answering_server(
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    ASSERT_TRUE(server);
    const struct {
        const char* what;
        std::string path;
        std::string shown;  // the path as the refusal line shows it
    } refused[] = {
        {"a second request", std::string("/ok/a\r\nX-Injected: yes\r\n\r\nGET /evil.bin"),
         "/ok/a\\x0D\\x0AX-Injected: yes\\x0D\\x0A\\x0D\\x0AGET /evil.bin"},
        {"a tab", "/ok/a\tb.bin", "/ok/a\\x09b.bin"},
        {"a NUL", std::string("/ok/a\0b.bin", 11), "/ok/a\\x00b.bin"},
        {"a DEL", "/ok/\x7F.bin", "/ok/\\x7F.bin"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        working_dir work(true);
        const unsigned before = server->connections();
        module_test::request_outcome outcome;
        ASSERT_TRUE(download_url(server->port(), server->url(c.path), &outcome));
        EXPECT_EQ(outcome.errcode, -1);
        EXPECT_TRUE(module_test::log_shows_chain({
            {k_send, "request target '" + c.shown + "' holds a control byte"},
            {k_process, "this->_send_download_request failed"},
            {"wyxcppnet::wyxmdgeneral::onconnect", "session->module()->process failed"},
        }));
        // The connection was made, but no byte of a request went over it.
        EXPECT_TRUE(test_support::wait_until([&] { return server->connections() == before + 1; }));
        EXPECT_EQ(server->last_request(), "");
        EXPECT_EQ(work.files(), names{});
    }

    const std::string plain_port = std::to_string(s_rig->targets->port("plain"));
    // Raw Locations that nginx cannot send: one folded over two lines (the
    // parser joins the lines with a space), one with a tab.
    const auto folding = module_test::answering_server(
        "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + plain_port +
        "/ok/a\r\n Foo/b.bin\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(folding);
    const auto tabbing = module_test::answering_server(
        "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + plain_port +
        "/ok/a\tb.bin\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(tabbing);
    {
        working_dir work(true);
        module_test::request_outcome outcome;
        ASSERT_TRUE(download_url(tabbing->port(), tabbing->url("/first.bin"), &outcome));
        EXPECT_EQ(outcome.errcode, -1);
        EXPECT_TRUE(module_test::log_shows_chain({
            {k_send, "request target '/ok/a\\x09b.bin' holds a control byte"},
            {k_process, "this->_send_download_request failed"},
        }));
        EXPECT_EQ(work.files(), names{});
    }

    const struct {
        const char* what;
        std::uint16_t port;
        std::string url;
        const char* wire;  // the request line's target
        const char* name;
        const char* content;
    } encoded[] = {
        {"a space", s_rig->targets->port("plain"), plain_url("/dir/a b.bin"), "/dir/a%20b.bin",
         "a b.bin", "content of dir/a b.bin"},
        {"GBK bytes", s_rig->targets->port("plain"), plain_url("/\xC8\xED\xBC\xFE.zip"),
         "/%C8%ED%BC%FE.zip", "\xC8\xED\xBC\xFE.zip", "content of \xC8\xED\xBC\xFE.zip"},
        {"a folded Location", folding->port(), folding->url("/first.bin"), "/ok/a%20Foo/b.bin",
         "b.bin", "content of ok/a Foo/b.bin"},
    };
    for (const auto& c : encoded) {
        SCOPED_TRACE(c.what);
        working_dir work(true);
        module_test::request_outcome outcome;
        ASSERT_TRUE(download_url(c.port, c.url, &outcome));
        EXPECT_EQ(outcome.errcode, 0) << outcome.errstr;
        EXPECT_EQ(work.downloaded(c.name), c.content);
        EXPECT_EQ(work.files(), names{std::string("downloads/") + c.name});
        // nginx logs a request after it has answered it.
        EXPECT_TRUE(test_support::wait_until([&] {
            return count_of(s_rig->targets->access_log(), std::string("\"GET ") + c.wire + " ") ==
                   1u;
        })) << s_rig->targets->access_log();
    }
}

// A download that does not end in a whole message leaves no file of its
// own, and an earlier file of the same name as it was.
TEST_F(mr0102c_service, a_failed_download_keeps_the_earlier_file) {
    using ending = test_support::fault_script::ending;
    const std::string head_1000 = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    const struct {
        const char* what;
        test_support::fault_script script;
    } cases[] = {
        {"closed after 100 of 1000 bytes", {head_1000 + std::string(100, 'p'), ending::close}},
        {"reset after 100 of 1000 bytes", {head_1000 + std::string(100, 'p'), ending::reset}},
        {"reset before any answer", {"", ending::reset}},
        {"a refused status",
         {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found",
          ending::close}},
        {"a redirect that cannot be followed",
         {"HTTP/1.1 302 Found\r\nLocation: nowhere\r\nContent-Length: 4\r\n"
          "Connection: close\r\n\r\nbody",
          ending::close}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto server = module_test::answering_server(c.script.response, c.script.end);
        ASSERT_TRUE(server);
        working_dir work(true);
        ASSERT_TRUE(work.root().write_file("work/downloads/keep.bin", "the earlier download"));
        module_test::request_outcome outcome;
        ASSERT_TRUE(download_url(server->port(), server->url("/keep.bin"), &outcome));
        EXPECT_NE(outcome.errcode, 0);
        EXPECT_EQ(work.downloaded("keep.bin"), "the earlier download");
        // The file it wrote into goes when the session is recycled, right
        // after its callbacks.
        EXPECT_TRUE(test_support::wait_until(
            [&] { return work.files() == names{"downloads/keep.bin"}; }))
            << ::testing::PrintToString(work.files());
    }
}

// A server may send interim answers (1xx, 101 aside) before its final one,
// asked for or not: they are read past, over HTTP and HTTPS alike, and the
// final answer decides as it would alone: its body is the download, its
// redirect is followed, its failure leaves no file.
TEST_F(mr0102c_service, interim_answers_before_the_final_one_are_read_past) {
    using namespace module_test;
    const std::string body = random_bytes(300 * 1024, 4);
    const boost::system::error_code eof = boost::beast::http::error::end_of_stream;
    const std::string cut_line =
        "async_receive failed with <" + std::to_string(eof.value()) + ": " + eof.message() + ">";
    const struct {
        const char* name;  // of the URL's file on either server
        std::string response;
        int errcode;
        unsigned status;          // 0: not looked at (a read cut off leaves no message)
        const char* downloaded;   // the file left in downloads/; null: none
        const std::string* content;
        std::vector<std::string> lines;
    } cases[] = {
        {"continue", k_continue + ok_answer(body), 0, 200, "continue", &body, {}},
        {"hints", k_early_hints + ok_answer(body), 0, 200, "hints", &body, {}},
        {"processing", k_continue + k_processing + ok_answer(body), 0, 200, "processing", &body,
         {}},
        {"redirect", k_continue + found_answer(plain_url("/target.bin")), 0, 302, "target.bin",
         &s_rig->target_content, {}},
        {"missing", k_continue + k_not_found, -1, 404, nullptr, nullptr,
         {"http response failed with return code '404'", k_read_failed}},
        // Cut off after the interim answer, as a server that closes unanswered.
        {"cut", k_continue, -1, 0, nullptr, nullptr, {cut_line, k_read_failed}},
        {"unanswered", "", -1, 0, nullptr, nullptr, {cut_line, k_read_failed}},
        {"switching", k_switching, -1, 101, nullptr, nullptr,
         {"http response failed with return code '101'", k_read_failed}},
        {"unknown", k_unknown_code, -1, 999, nullptr, nullptr,
         {"http response failed with return code '999'", k_read_failed}},
    };

    test_support::openssl_http_server https(s_rig->pki.valid());
    for (const auto& c : cases)
        ASSERT_TRUE(https.add_response(c.name, c.response));
    std::string error;
    ASSERT_TRUE(https.start(&error)) << error;

    for (const bool tls : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (tls ? " over HTTPS" : " over HTTP"));
            const auto http = tls ? nullptr : answering_server(c.response);
            ASSERT_TRUE(tls || http);
            working_dir work(true);
            const received_lines lines;
            request_outcome outcome;
            const std::string path = std::string("/") + c.name;
            ASSERT_TRUE(run_request(tls ? "localhost" : "127.0.0.1",
                                    tls ? https.port() : http->port(), "0x01-0x02-c", tls,
                                    tls ? https.url(path) : http->url(path), &outcome));
            EXPECT_EQ(outcome.errcode, c.errcode) << outcome.errstr;
            if (c.status != 0) {
                EXPECT_EQ(outcome.status, c.status);
            }
            if (c.downloaded) {
                EXPECT_TRUE(work.downloaded(c.downloaded) == *c.content);
                EXPECT_EQ(work.files(), names{std::string("downloads/") + c.downloaded});
            } else {
                EXPECT_TRUE(test_support::wait_until([&] { return work.files().empty(); }))
                    << ::testing::PrintToString(work.files());
            }
            EXPECT_EQ(lines.messages(), c.lines);
        }
    }
}

// The step switch: each step's failure line under process, and a step
// outside the switch.
TEST(mr0102c_steps, step_failures_and_unknown_steps) {
    log_capture capture;
    wyxproduct::common_mr0102c module(nullptr, "0x01-0x02-c", "", "", "");
    wyxcppnet::wyxsession session;
    session.step = 1;
    session.url = "no-scheme/file.bin";
    EXPECT_EQ(module.process(&session), -1);
    EXPECT_EQ(session.url, "no-scheme/file.bin");
    std::vector<std::string> seen;
    for (const std::string& line : capture.lines())
        seen.push_back(varnex_test::function_of(line) + ": " + varnex_test::message_of(line));
    EXPECT_EQ(seen, names({"wyxcppbase::wyxutil::url_path: strstr '://' in "
                           "'no-scheme/file.bin' return NULL",
                           std::string(k_send) + ": wyxutil::url_path failed",
                           std::string(k_process) + ": this->_send_download_request failed"}));
    for (unsigned step : {0u, 4u}) {
        session.step = step;
        EXPECT_EQ(module.process(&session), -1);
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(varnex_test::function_of(lines[0]), k_process);
        EXPECT_EQ(varnex_test::message_of(lines[0]), "unknown step '" + std::to_string(step) + "'");
    }
}

TEST(mr0102c_names, local_file_names) {
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"setup-1.2.tar.gz", true},
        {"\xB1\x5C.txt", true},   // GBK character whose trail byte is "\"
        {"\xB1\x7C.bin", true},   // GBK character whose trail byte is "|"
        {"\xB1\x3F", false},      // "?" is no trail byte: it stands for itself
        {"a\x81?x=1", false},
        {"a\x81\n", false},       // nor is a control byte
        {"a\x81\x7F", false},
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

TEST(mr0102c_names, the_error_a_refused_name_opens_with) {
    const struct {
        const char* name;
        int error;
    } cases[] = {
        {"", EISDIR}, {".", EISDIR}, {"..", EISDIR}, {"a?b", EINVAL}, {"a\x01", EINVAL},
        {"ok.bin", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wyxproduct::common_mr0102c::file_name_error(c.name).value(), c.error) << c.name;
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
