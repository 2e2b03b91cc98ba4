#include "module/common/common.mr0102c/common.mr0102c.h"

#include "lib/log/log_capture.h"
#include "module/received_lines.h"
#include "module/service_rig.h"
#include "support/child_process.h"
#include "support/fault_server.h"
#include "support/http_answers.h"
#include "support/loopback_port.h"
#include "support/nginx_server.h"
#include "support/openssl_http_server.h"
#include "support/own_resources.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <boost/beast/http/error.hpp>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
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

// Every file below dir, relative to it, sorted. A file removed while it is
// listed (a session being recycled) is left out.
names files_below(const std::string& dir) {
    names found;
    const fs::path top(dir);
    boost::system::error_code ec;
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
        boost::system::error_code kind_ec;
        if (!fs::is_directory(it->path(), kind_ec) && !kind_ec)
            found.push_back(it->path().lexically_relative(top).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// True where folder takes unnamed files (O_TMPFILE), so a download there
// shows no byte before it is complete; false in the test program that
// refuses them.
bool takes_unnamed_files(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The size of a file in folder that a process has open, by the process's
// descriptor folder ("/proc/<pid>/fd"), named or not; -1 when there is none.
long long open_file_size(const std::string& fd_folder, const std::string& folder) {
    boost::system::error_code ec;
    const std::string prefix = fs::canonical(folder, ec).string() + "/";
    if (ec)
        return -1;
    for (fs::directory_iterator it(fd_folder, ec), end; !ec && it != end; it.increment(ec)) {
        char target[4096];
        const ssize_t size = ::readlink(it->path().c_str(), target, sizeof target);
        struct stat file;
        if (size > 0 && std::string(target, size).rfind(prefix, 0) == 0 &&
            ::stat(it->path().c_str(), &file) == 0)
            return file.st_size;
    }
    return -1;
}

// True once the log holds lines in a row, each of the function given with a
// message that the pattern matches whole: for lines that name a random file.
bool log_matches_chain(const std::vector<std::pair<std::string, std::string>>& chain) {
    std::vector<std::regex> patterns;
    for (const auto& line : chain)
        patterns.emplace_back(line.second);
    return module_test::log_shows_run(chain.size(), [&](std::size_t i, const log_line& line) {
        return line.function == chain[i].first && std::regex_match(line.message, patterns[i]);
    });
}

const char k_temp_pattern[] = "downloads/\\.download-[0-9a-f]{16}\\.part";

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
    // Every file below the working directory, relative to it, sorted.
    names files() const { return files_below(m_dir.file("work")); }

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

    // A download of path whose server sends 100 bytes of a 200-byte body,
    // then holds the rest until finish(): the test acts while the body is
    // being written. Start it inside the test's working directory.
    class half_sent_download {
    public:
        explicit half_sent_download(const std::string& path)
            : m_server(test_support::fault_script{
                  "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n" + std::string(100, 'a'),
                  test_support::fault_script::ending::close}) {
            m_server.hold_back(std::string(100, 'b'));
            std::string error;
            if (!m_server.start(&error)) {
                ADD_FAILURE() << error;
                return;
            }
            m_download = std::thread([this, path] {
                m_ran = download_url(m_server.port(), m_server.url(path), &outcome);
            });
        }
        ~half_sent_download() { finish(); }
        // True once the first 100 bytes are in a file of downloads/ that this process has open.
        bool writing() const {
            return m_download.joinable() && test_support::wait_until([] {
                       return open_file_size("/proc/self/fd", "downloads") == 100;
                   });
        }
        // Lets the rest of the body go; true once the download ran to its end.
        bool finish() {
            m_server.release();
            if (m_download.joinable())
                m_download.join();
            return m_ran;
        }
        static std::string body() { return std::string(100, 'a') + std::string(100, 'b'); }

        module_test::request_outcome outcome;

    private:
        test_support::fault_server m_server;
        std::thread m_download;
        bool m_ran = false;
    };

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

// Where a redirect is followed to: only an http or https Location, to the
// host and port after any user information, which is sent nowhere. Every
// other Location fails the download before any connection is made.
TEST_F(mr0102c_service, a_redirect_goes_only_to_the_host_and_port_its_location_names) {
    const auto target = module_test::answering_server(test_support::ok_answer("target"));
    ASSERT_TRUE(target);
    // The port that a wrong reading of the Location would connect to.
    const auto decoy = module_test::answering_server(test_support::ok_answer("decoy"));
    ASSERT_TRUE(decoy);
    const std::string t = std::to_string(target->port());
    const std::string d = std::to_string(decoy->port());
    // Its low 16 bits are the decoy's port.
    const std::string d_wrapped = std::to_string(decoy->port() + 65536u);
    auto request_for = [](const std::string& target_path) {
        return "GET " + target_path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "User-Agent: Boost.Beast/313\r\n\r\n";
    };
    const log_line url_host_failed{k_completed, "wyxutil::url_host failed"};
    auto no_scheme_separator = [](const std::string& location) {
        return log_line{"wyxcppbase::wyxutil::url_host",
                        "strstr '://' in '" + location + "' return NULL"};
    };
    auto unsupported = [](const std::string& location) {
        return log_line{k_completed, "unsupported location '" + location + "'"};
    };
    auto bad_host = [](const std::string& location) {
        return log_line{k_completed, "bad host in location '" + location + "'"};
    };
    const struct {
        const char* what;
        std::string location;
        std::string request;  // what the target received; empty: not followed
        std::string name;     // the file it left
        std::vector<log_line> refusal;  // the lines of a Location not followed
    } cases[] = {
        // User information is skipped, whatever looks like a port in it.
        {"a port-like password", "http://user:" + d + "@127.0.0.1:" + t + "/t/ui.bin",
         request_for("/t/ui.bin"), "ui.bin", {}},
        {"no password", "http://user@127.0.0.1:" + t + "/t/u.bin", request_for("/t/u.bin"),
         "u.bin", {}},
        {"an '@' in the user information", "http://a@b:" + d + "@127.0.0.1:" + t + "/t/at.bin",
         request_for("/t/at.bin"), "at.bin", {}},
        // The scheme in any case.
        {"an upper-case scheme", "HTTP://127.0.0.1:" + t + "/t/case.bin",
         request_for("/t/case.bin"), "case.bin", {}},
        // Not followed: relative, other schemes, no host.
        {"a relative Location with '://' in its query",
         "/t/q.bin?next=http://127.0.0.1:" + d + "/t/inner.bin", "", "",
         {unsupported("/t/q.bin?next=http://127.0.0.1:" + d + "/t/inner.bin")}},
        {"ftp", "ftp://127.0.0.1:" + d + "/x", "", "",
         {unsupported("ftp://127.0.0.1:" + d + "/x")}},
        {"file", "file://127.0.0.1:" + d + "/etc/hostname", "", "",
         {unsupported("file://127.0.0.1:" + d + "/etc/hostname")}},
        {"scheme-relative", "//127.0.0.1:" + d + "/x", "", "",
         {no_scheme_separator("//127.0.0.1:" + d + "/x"), url_host_failed}},
        {"empty", "", "", "", {no_scheme_separator(""), url_host_failed}},
        // An empty name would resolve to this machine.
        {"no host before the port", "http://:" + d + "/x", "", "",
         {bad_host("http://:" + d + "/x")}},
        {"no host after the user information", "http://user@:" + d + "/x", "", "",
         {bad_host("http://user@:" + d + "/x")}},
        {"an unclosed bracket", "http://[::1:" + d + "/x", "", "",
         {bad_host("http://[::1:" + d + "/x")}},
        {"a bracketed name", "http://[localhost]:" + d + "/x", "", "",
         {bad_host("http://[localhost]:" + d + "/x")}},
        // The host ends at a query or a fragment: a host written after one is no host.
        {"a host inside the query", "http://127.0.0.1:" + t + "?@127.0.0.1:" + d + "/t/q2.bin",
         "", "", {bad_host("http://127.0.0.1:" + t + "?@127.0.0.1:" + d + "/t/q2.bin")}},
        {"a host inside the fragment", "http://127.0.0.1:" + t + "#@127.0.0.1:" + d + "/t/f.bin",
         "", "", {bad_host("http://127.0.0.1:" + t + "#@127.0.0.1:" + d + "/t/f.bin")}},
        {"a query right after the port", "http://127.0.0.1:" + d + "?x/t/q3.bin", "", "",
         {bad_host("http://127.0.0.1:" + d + "?x/t/q3.bin")}},
        // A port is digits only, 1 to 65535: no wrapping, nothing after it.
        {"a port past 65535", "http://127.0.0.1:" + d_wrapped + "/t/big.bin", "", "",
         {bad_host("http://127.0.0.1:" + d_wrapped + "/t/big.bin")}},
        {"letters after the port", "http://127.0.0.1:" + d + "abc/t/abc.bin", "", "",
         {bad_host("http://127.0.0.1:" + d + "abc/t/abc.bin")}},
        {"two ports", "http://127.0.0.1:" + d + ":" + t + "/t/two.bin", "", "",
         {bad_host("http://127.0.0.1:" + d + ":" + t + "/t/two.bin")}},
        {"port 0", "http://127.0.0.1:0/t/zero.bin", "", "",
         {bad_host("http://127.0.0.1:0/t/zero.bin")}},
        {"a signed port", "http://127.0.0.1:+" + d + "/t/plus.bin", "", "",
         {bad_host("http://127.0.0.1:+" + d + "/t/plus.bin")}},
        {"letters after a bracketed host's port", "http://[::1]:" + d + "x/t/v6.bin", "", "",
         {bad_host("http://[::1]:" + d + "x/t/v6.bin")}},
        // Leading zeros are still the port.
        {"a leading-zero port", "http://127.0.0.1:0" + t + "/t/lead.bin",
         request_for("/t/lead.bin"), "lead.bin", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto redirector = module_test::answering_server(
            "HTTP/1.1 302 Found\r\nLocation: " + c.location +
            "\r\nContent-Length: 8\r\nConnection: close\r\n\r\nredirect");
        ASSERT_TRUE(redirector);
        working_dir work(true);
        const unsigned before = target->connections();
        const unsigned decoy_before = decoy->connections();
        module_test::request_outcome outcome;
        ASSERT_TRUE(download_url(redirector->port(), redirector->url("/first.bin"), &outcome));
        EXPECT_EQ(redirector->connections(), 1u);
        EXPECT_EQ(decoy->connections(), decoy_before);
        if (!c.request.empty()) {
            EXPECT_EQ(outcome.errcode, 0) << outcome.errstr;
            EXPECT_EQ(target->connections(), before + 1);
            EXPECT_EQ(target->last_request(), c.request);
            EXPECT_EQ(work.downloaded(c.name), "target");
            EXPECT_EQ(work.files(), names{"downloads/" + c.name});
            continue;
        }
        EXPECT_EQ(outcome.errcode, -1);
        EXPECT_EQ(target->connections(), before);
        std::vector<log_line> chain = c.refusal;
        chain.push_back({k_process, "this->_recv_download_completed failed"});
        chain.push_back({"wyxcppnet::wyxmdgeneral::onrecv", "session->module()->process failed"});
        EXPECT_TRUE(module_test::log_shows_chain(chain));
        // The redirect's own body is discarded, as with any redirect.
        EXPECT_EQ(work.files(), names{});
    }
    EXPECT_EQ(decoy->connections(), 0u);
}

// The highest port, spelled out, is followed. A server may hold it already
// (it lies above the kernel's own range, so rarely): then there is nothing
// to connect to.
TEST_F(mr0102c_service, a_location_on_port_65535_is_followed) {
    test_support::fault_server target(test_support::fault_script{
        test_support::ok_answer("highest"), test_support::fault_script::ending::close});
    std::string error;
    if (!target.start(&error, 65535))
        GTEST_SKIP() << "port 65535 is taken here: " << error;
    const auto redirector = module_test::answering_server(
        test_support::found_answer("http://127.0.0.1:65535/t/highest.bin"));
    ASSERT_TRUE(redirector);
    working_dir work(true);
    module_test::request_outcome outcome;
    ASSERT_TRUE(download_url(redirector->port(), redirector->url("/first.bin"), &outcome));
    EXPECT_EQ(outcome.errcode, 0) << outcome.errstr;
    EXPECT_EQ(target.connections(), 1u);
    EXPECT_EQ(work.downloaded("highest.bin"), "highest");
    EXPECT_EQ(work.files(), names{"downloads/highest.bin"});
}

// "HTTPS://" is https: TLS, with the server's certificate checked as for a
// lower-case scheme.
TEST_F(mr0102c_service, an_upper_case_https_location_is_fetched_over_tls) {
    const std::string tls = std::to_string(s_rig->targets->port("tls"));
    const auto redirector = module_test::answering_server(
        "HTTP/1.1 302 Found\r\nLocation: HTTPS://localhost:" + tls +
        "/tls.bin\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(redirector);
    working_dir work(true);
    module_test::request_outcome outcome;
    ASSERT_TRUE(download_url(redirector->port(), redirector->url("/first.bin"), &outcome));
    EXPECT_EQ(outcome.errcode, 0) << outcome.errstr;
    // Plain HTTP to that port would get nginx's 400 page instead.
    EXPECT_TRUE(work.downloaded("tls.bin") == s_rig->tls_content);
    EXPECT_EQ(work.files(), names{"downloads/tls.bin"});
}

// True when this machine can listen on ::1.
bool has_ipv6_loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// A bracketed IPv6 Location is connected to over IPv6, with the address in
// brackets as its Host; user information in front of it goes nowhere.
TEST_F(mr0102c_service, a_bracketed_ipv6_location_is_fetched_over_ipv6) {
    if (!has_ipv6_loopback())
        GTEST_SKIP() << "this machine has no ::1";
    // nginx answers with what it saw: the peer's address, Host and target.
    std::unique_ptr<test_support::nginx_server> v6;
    std::string error;
    for (int attempt = 0; attempt < 5 && !v6; ++attempt) {
        test_support::nginx_site site;
        site.name = "v6";
        site.port = test_support::free_port();
        site.directives = "listen [::1]:" + std::to_string(site.port) + ";";
        site.routes = {{"/v6/echo.bin", 200, "$remote_addr $http_host $request_uri"},
                       {"/v6/ui.bin", 200, "$remote_addr $http_host $request_uri"}};
        v6 = std::make_unique<test_support::nginx_server>(
            std::vector<test_support::nginx_site>{site});
        if (!v6->start(&error))
            v6.reset();  // the port was taken on ::1: another one
    }
    ASSERT_TRUE(v6) << error;
    const std::string port = std::to_string(v6->port("v6"));
    const auto decoy = module_test::answering_server(test_support::ok_answer("decoy"));
    ASSERT_TRUE(decoy);
    const struct {
        std::string location;
        const char* name;
        const char* seen;  // by nginx
    } cases[] = {
        {"http://[::1]:" + port + "/v6/echo.bin", "echo.bin", "::1 [::1] /v6/echo.bin"},
        {"http://user:" + std::to_string(decoy->port()) + "@[::1]:" + port + "/v6/ui.bin",
         "ui.bin", "::1 [::1] /v6/ui.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const auto redirector = module_test::answering_server(
            "HTTP/1.1 302 Found\r\nLocation: " + c.location +
            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(redirector);
        working_dir work(true);
        module_test::request_outcome outcome;
        ASSERT_TRUE(download_url(redirector->port(), redirector->url("/first.bin"), &outcome));
        EXPECT_EQ(outcome.errcode, 0) << outcome.errstr;
        EXPECT_EQ(work.downloaded(c.name), c.seen);
        EXPECT_EQ(work.files(), names{std::string("downloads/") + c.name});
    }
    EXPECT_EQ(decoy->connections(), 0u);
}

// A name the file system would refuse fails where the file is opened, after
// the request went out, with the open's line and an error of the file
// system's kind; nothing is created anywhere. A GBK character whose trail
// byte is "\" is a plain name and downloads.
TEST_F(mr0102c_service, refused_names_fail_at_the_open_after_the_request_is_sent) {
    const auto server = module_test::answering_server(test_support::ok_answer("hello"));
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
    const auto server = module_test::answering_server(test_support::ok_answer("hello"));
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
    const auto server = module_test::answering_server(test_support::ok_answer("ok"));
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

// A name longer than the folder takes fails where the other refused names
// do, before any body byte is received; the longest it takes downloads. The
// length is in bytes of the name as it is written, a GBK character two.
TEST_F(mr0102c_service, names_longer_than_the_folder_takes_fail_at_the_open) {
    const auto server = module_test::answering_server(test_support::ok_answer("hello"));
    ASSERT_TRUE(server);
    long limit = 0;
    {
        working_dir work(true);
        limit = ::pathconf("downloads", _PC_NAME_MAX);
    }
    ASSERT_GT(limit, 2);
    const std::size_t max = static_cast<std::size_t>(limit);
    auto gbk = [](std::size_t chars) {
        std::string text;
        for (std::size_t i = 0; i < chars; ++i)
            text += "\xC8\xED";
        return text;
    };
    const struct {
        const char* what;
        std::string name;
        bool fits;
    } cases[] = {
        {"one byte too long", std::string(max + 1, 'n'), false},
        {"GBK, one character over", gbk(max / 2 + 1), false},
        {"exactly the limit", std::string(max, 'n'), true},
        {"GBK up to the limit", gbk(max / 2) + std::string(max % 2, 'n'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        working_dir work(true);
        module_test::request_outcome outcome;
        ASSERT_TRUE(download_url(server->port(), server->url("/dir/" + c.name), &outcome));
        if (c.fits) {
            EXPECT_EQ(outcome.errcode, 0) << outcome.errstr;
            EXPECT_EQ(work.downloaded(c.name), "hello");
            EXPECT_EQ(work.files(), names{"downloads/" + c.name});
            continue;
        }
        EXPECT_EQ(outcome.errcode, -1);
        EXPECT_TRUE(module_test::log_shows_chain({
            {k_open, open_line("downloads/" + c.name, ENAMETOOLONG, "File name too long")},
            {k_process, "this->_recv_download_response failed"},
            {"wyxcppnet::wyxmdgeneral::onsend", "session->module()->process failed"},
        }));
        EXPECT_EQ(work.files(), names{});
    }
}

// A folder standing at the final name: the rename's line names both paths,
// the download's own file is gone, and the folder is as it was.
TEST_F(mr0102c_service, a_folder_at_the_final_name_fails_the_rename) {
    const auto server = module_test::answering_server(test_support::ok_answer("hello"));
    ASSERT_TRUE(server);
    working_dir work(true);
    ASSERT_TRUE(work.root().write_file("work/downloads/taken.bin/inside", "kept"));
    module_test::request_outcome outcome;
    ASSERT_TRUE(download_url(server->port(), server->url("/taken.bin"), &outcome));
    EXPECT_EQ(outcome.errcode, -1);
    EXPECT_TRUE(log_matches_chain({
        {k_completed, std::string("rename '") + k_temp_pattern +
                          "' to 'downloads/taken\\.bin' failed <21: Is a directory>"},
        {k_process, "this->_recv_download_completed failed"},
        {"wyxcppnet::wyxmdgeneral::onrecv", "session->module\\(\\)->process failed"},
    }));
    EXPECT_EQ(work.files(), names{"downloads/taken.bin/inside"});
    EXPECT_EQ(work.downloaded("taken.bin/inside"), "kept");
}

// A symbolic link at the final name is replaced by the download; what it
// points to is not written.
TEST_F(mr0102c_service, a_symbolic_link_at_the_final_name_is_replaced_not_followed) {
    working_dir work(true);
    ASSERT_TRUE(work.root().write_file("outside.bin", "not to be written"));
    fs::create_symlink(work.root().file("outside.bin"),
                       work.root().file("work/downloads/target.bin"));
    module_test::request_outcome outcome;
    ASSERT_TRUE(download_url(s_rig->targets->port("plain"), plain_url("/target.bin"), &outcome));
    EXPECT_EQ(outcome.errcode, 0) << outcome.errstr;
    EXPECT_FALSE(fs::is_symlink(work.root().file("work/downloads/target.bin")));
    EXPECT_TRUE(work.downloaded("target.bin") == s_rig->target_content);
    EXPECT_EQ(test_support::read_file(work.root().file("outside.bin")), "not to be written");
    EXPECT_EQ(work.files(), names{"downloads/target.bin"});
}

// Downloads of one name at once, each from its own URL with its own body:
// none writes into another's file, and the name ends with one whole body.
TEST_F(mr0102c_service, concurrent_downloads_of_one_name_end_with_one_whole_body) {
    constexpr int k_downloads = 50;
    std::vector<std::string> bodies;
    for (int i = 0; i < k_downloads; ++i) {
        bodies.push_back(random_bytes(64 * 1024 + i, 100 + i));
        ASSERT_TRUE(s_rig->targets_root.write_file("same/" + std::to_string(i) + "/same.bin",
                                                   bodies.back()));
    }
    working_dir work(true);
    std::vector<module_test::request_outcome> outcomes(k_downloads);
    std::vector<char> ran(k_downloads, 0);
    std::vector<std::thread> downloads;
    for (int i = 0; i < k_downloads; ++i)
        downloads.emplace_back([&, i] {
            ran[i] = download_url(s_rig->targets->port("plain"),
                                  plain_url("/same/" + std::to_string(i) + "/same.bin"),
                                  &outcomes[i]);
        });
    for (std::thread& download : downloads)
        download.join();
    for (int i = 0; i < k_downloads; ++i) {
        EXPECT_TRUE(ran[i]) << i;
        EXPECT_EQ(outcomes[i].errcode, 0) << i << ": " << outcomes[i].errstr;
    }
    const std::string got = work.downloaded("same.bin");
    EXPECT_TRUE(std::find(bodies.begin(), bodies.end(), got) != bodies.end())
        << "a body of " << got.size() << " bytes that no server sent";
    EXPECT_EQ(work.files(), names{"downloads/same.bin"});
}

// Whatever way a download ends, every descriptor it opened is closed with
// it (the unnamed file's own descriptor too).
TEST_F(mr0102c_service, downloads_close_every_descriptor_they_open) {
    using ending = test_support::fault_script::ending;
    const auto cut_off = module_test::answering_server(
        "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'p'), ending::close);
    const auto reset = module_test::answering_server("", ending::reset);
    const auto refused = module_test::answering_server(
        "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
    const auto answering = module_test::answering_server(test_support::ok_answer("hello"));
    ASSERT_TRUE(cut_off && reset && refused && answering);
    working_dir work(true);
    ASSERT_TRUE(work.root().make_dir("work/downloads/taken.bin"));
    const struct {
        const char* what;
        std::uint16_t port;
        std::string url;
        bool ok;
    } cases[] = {
        {"complete", s_rig->targets->port("plain"), plain_url("/target.bin"), true},
        {"redirected", s_rig->front->port("front"), s_rig->front->url("front", "/moved"), true},
        {"cut off", cut_off->port(), cut_off->url("/a.bin"), false},
        {"reset", reset->port(), reset->url("/a.bin"), false},
        {"refused status", refused->port(), refused->url("/a.bin"), false},
        {"rename fails", answering->port(), answering->url("/taken.bin"), false},
    };
    auto run_all = [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            module_test::request_outcome outcome;
            ASSERT_TRUE(download_url(c.port, c.url, &outcome));
            EXPECT_EQ(outcome.errcode == 0, c.ok) << outcome.errstr;
        }
    };
    // The service's own descriptors (log file, pools) are open after one round.
    run_all();
    const auto before = test_support::open_descriptors();
    for (int round = 0; round < 10; ++round)
        run_all();
    // A session closes its socket, and the body's file, when it is recycled.
    EXPECT_TRUE(test_support::wait_until(
        [&] { return test_support::added(before, test_support::open_descriptors()).empty(); }))
        << test_support::added(before, test_support::open_descriptors()).size()
        << " descriptors opened and not closed";
    EXPECT_EQ(work.files(), names{"downloads/target.bin"});
}

// A program started while a download runs (the browser, by posix_spawn as
// the window does) inherits no descriptor of the file being written, on the
// unnamed path or the named one.
TEST_F(mr0102c_service, a_program_started_mid_download_holds_no_file_of_it) {
    working_dir work(true);
    half_sent_download download("/inherit.bin");
    const bool writing = download.writing();
    pid_t program = -1;
    if (writing) {
        char sleep_name[] = "sleep";
        char seconds[] = "60";
        char* argv[] = {sleep_name, seconds, nullptr};
        // posix_spawn returns once the program is executed.
        EXPECT_EQ(::posix_spawnp(&program, "sleep", nullptr, nullptr, argv, environ), 0);
    }
    const long long held =
        program > 0 ? open_file_size("/proc/" + std::to_string(program) + "/fd", "downloads")
                    : 0;
    if (program > 0) {
        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
    }
    ASSERT_TRUE(download.finish());
    ASSERT_TRUE(writing);
    ASSERT_GT(program, 0);
    EXPECT_EQ(held, -1) << "the program holds the download's file";
    EXPECT_EQ(download.outcome.errcode, 0) << download.outcome.errstr;
    EXPECT_EQ(work.downloaded("inherit.bin"), half_sent_download::body());
}

// A download whose folder is moved away before its body is complete cannot
// take its name. An unnamed file fails at the link and leaves nothing; a
// named one fails at the rename and moves with the folder.
TEST_F(mr0102c_service, a_folder_moved_away_mid_download_fails_the_commit) {
    working_dir work(true);
    const bool unnamed = takes_unnamed_files("downloads");
    half_sent_download download("/held.bin");
    EXPECT_TRUE(download.writing());
    // Unfinished bytes show in the folder only under a name of our own.
    const names seen = work.files();
    boost::system::error_code moved;
    fs::rename(work.root().file("work/downloads"), work.root().file("work/moved"), moved);
    const bool ran = download.finish();
    ASSERT_FALSE(moved) << moved.message();
    ASSERT_TRUE(ran);
    EXPECT_EQ(download.outcome.errcode, -1);
    const std::string failed = " failed <2: No such file or directory>";
    if (unnamed) {
        EXPECT_EQ(seen, names{});
        EXPECT_TRUE(log_matches_chain({
            {k_completed, "linkat '/proc/self/fd/[0-9]+' to '" + std::string(k_temp_pattern) +
                              "'" + failed},
            {k_process, "this->_recv_download_completed failed"},
        }));
        EXPECT_EQ(work.files(), names{});
        return;
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(std::regex_match(seen[0], std::regex(k_temp_pattern))) << seen[0];
    EXPECT_TRUE(log_matches_chain({
        {k_completed,
         "rename '" + std::string(k_temp_pattern) + "' to 'downloads/held\\.bin'" + failed},
        {k_process, "this->_recv_download_completed failed"},
    }));
    EXPECT_EQ(work.files(), names{"moved/" + seen[0].substr(std::string("downloads/").size())});
}

// A download killed in the middle of its body. Where the folder takes
// unnamed files, nothing of it is ever visible, during the download or
// after; without them, or without /proc to name one by, its named file
// stays behind with the bytes received.
TEST(mr0102c_killed, a_download_killed_mid_body_leaves_no_file) {
    const struct {
        const char* what;
        bool hide_proc;
    } cases[] = {
        {"as the folder allows", false},
        {"without /proc", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::fault_server server(test_support::fault_kind::stall_mid_body);
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        test_support::temp_dir dir("mr0102c-killed");
        ASSERT_TRUE(dir.make_dir("work/downloads"));
        const std::string downloads = dir.file("work/downloads");
        const bool unnamed = takes_unnamed_files(downloads) && !c.hide_proc;

        test_support::child_process child;
        test_support::child_process::options options;
        options.argv = {DOWNLOAD_CHILD_PATH, std::to_string(server.port()),
                        server.url("/killed.bin"), dir.file("work")};
        if (c.hide_proc)
            options.argv.push_back("hide-proc");
        options.output_path = dir.file("child.out");
        ASSERT_TRUE(child.start(options, &error)) << error;
        // The server sent its 100 body bytes of 1000, and they are in the child's file.
        const std::string child_fds = "/proc/" + std::to_string(child.pid()) + "/fd";
        const bool written = test_support::wait_until(
            [&] {
                return !child.running() || (server.connections() == 1 &&
                                            open_file_size(child_fds, downloads) == 100);
            },
            std::chrono::seconds(30));
        if (c.hide_proc && child.exit_status() == 5) {
            std::printf("skipped %s: /proc cannot be hidden here (not privileged)\n", c.what);
            continue;
        }
        ASSERT_TRUE(written && child.running())
            << "exit status " << child.exit_status() << "\n"
            << test_support::read_file(dir.file("child.out"))
            << test_support::read_file(dir.file("download_child.log"));
        const names seen = files_below(dir.file("work"));
        ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
        ASSERT_TRUE(child.wait_exit(std::chrono::seconds(30)));
        EXPECT_EQ(child.exit_status(), 128 + SIGKILL);

        const names left = files_below(dir.file("work"));
        if (unnamed) {
            EXPECT_EQ(seen, names{});
            EXPECT_EQ(left, names{});
            continue;
        }
        EXPECT_EQ(left, seen);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(std::regex_match(left[0], std::regex(k_temp_pattern))) << left[0];
        EXPECT_EQ(test_support::read_file(dir.file("work/" + left[0])),
                  test_support::patterned_bytes(100));
    }
}

// A server may send interim answers (1xx, 101 aside) before its final one,
// asked for or not: they are read past, over HTTP and HTTPS alike, and the
// final answer decides as it would alone: its body is the download, its
// redirect is followed, its failure leaves no file.
TEST_F(mr0102c_service, interim_answers_before_the_final_one_are_read_past) {
    using namespace module_test;
    using namespace test_support;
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

TEST(mr0102c_location, schemes_a_redirect_may_use) {
    using scheme = wyxproduct::common_mr0102c::location_scheme;
    const struct {
        const char* location;
        scheme expected;
    } cases[] = {
        {"http://h/x", scheme::http},
        {"HTTP://h/x", scheme::http},
        {"hTtP://h/x", scheme::http},
        {"https://h/x", scheme::https},
        {"HTTPS://h/x", scheme::https},
        {"Https://h/x", scheme::https},
        // Only at the very start.
        {"/a?next=http://h/x", scheme::unsupported},
        {" http://h/x", scheme::unsupported},
        {"//h/x", scheme::unsupported},
        // Nothing else, nor anything close.
        {"ftp://h/x", scheme::unsupported},
        {"file:///etc/passwd", scheme::unsupported},
        {"httpx://h/x", scheme::unsupported},
        {"https:/h/x", scheme::unsupported},
        {"http:", scheme::unsupported},
        {"", scheme::unsupported},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wyxproduct::common_mr0102c::scheme_of(c.location), c.expected) << c.location;
}

TEST(mr0102c_location, host_and_port_of_a_host_part) {
    const struct {
        const char* host_part;
        const char* host;
        std::uint16_t port;
    } splits[] = {
        {"127.0.0.1", "127.0.0.1", 7},  // no ":": the scheme's port
        {"127.0.0.1:8080", "127.0.0.1", 8080},
        {"localhost:", "localhost", 7},  // nothing after ":": the scheme's port too
        // A port from 1 to 65535, leading zeros allowed.
        {"h:1", "h", 1},
        {"h:65535", "h", 65535},
        {"h:018080", "h", 18080},
        {"h:000000000000000000000080", "h", 80},
        // User information ends at the last "@" and gives no port.
        {"user:18081@127.0.0.1:18080", "127.0.0.1", 18080},
        {"user:18081@127.0.0.1", "127.0.0.1", 7},
        {"user@h", "h", 7},
        {"a@b:1@h:2", "h", 2},
        // IPv6 literals lose their brackets; the port follows "]".
        {"[::1]:8443", "::1", 8443},
        {"[::1]", "::1", 7},
        {"[::1]:", "::1", 7},
        {"user:1@[::1]:2", "::1", 2},
        {"[::ffff:127.0.0.1]:5", "::ffff:127.0.0.1", 5},
    };
    for (const auto& c : splits) {
        wyxproduct::common_mr0102c::host_port out;
        ASSERT_TRUE(wyxproduct::common_mr0102c::split_host_part(c.host_part, 7, out))
            << c.host_part;
        EXPECT_EQ(out.host, c.host) << c.host_part;
        EXPECT_EQ(out.port, c.port) << c.host_part;
    }

    const char* refused[] = {
        // No host.
        "", ":8080", "user@", "user:1@:2",
        // Brackets around no IPv6 address, or followed by anything but ":".
        "[::1", "[::1:80", "[]", "[]:80", "[::1]x", "[::1]8080", "[localhost]:80",
        "[127.0.0.1]:80",
        // The host would run into a query or a fragment.
        "h?x", "h:80?x", "h#f", "h:80#f", "u?@h:80", "u#@h:80", "[::1]:80?x",
        // Not a port: out of range, signed, spaced, followed by more, or no digits.
        "h:0", "h:00", "h:65536", "h:70000", "h:99999999999999999999", "h:+80", "h:-1",
        "h: 80", "h:80 ", "h:80abc", "h:80:90", "h:abc", "[::1]:0", "[::1]:65536",
        "[::1]:80x"};
    for (const char* host_part : refused) {
        wyxproduct::common_mr0102c::host_port out{"unchanged", 1};
        EXPECT_FALSE(wyxproduct::common_mr0102c::split_host_part(host_part, 7, out)) << host_part;
        EXPECT_EQ(out.host, "unchanged") << host_part;
        EXPECT_EQ(out.port, 1) << host_part;
    }
}

}  // namespace
