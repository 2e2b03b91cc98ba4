#include "wyxutil/wyxutil.h"

#include "lib/log/log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using varnex_test::log_capture;

using wyxcppbase::wyxutil;
using texts = std::vector<std::string>;

TEST(wyxutil_split, host_and_path_of_well_formed_urls)
{
    struct url_case {
        std::string url;
        std::string host;
        std::string path;
    };
    const url_case cases[] = {
        {"http://example.org/download/a.zip", "example.org", "/download/a.zip"},
        // The port and user information stay in the host text.
        {"http://example.org:8080/a/b", "example.org:8080", "/a/b"},
        {"https://user:secret@example.org:8443/", "user:secret@example.org:8443", "/"},
        // Query and fragment stay in the path, also when they hold "://".
        {"http://h/a.zip?from=http://other/x#part", "h", "/a.zip?from=http://other/x#part"},
        // Only the first "://" counts.
        {"http://h/x://y/z", "h", "/x://y/z"},
        {"http:///empty-host", "", "/empty-host"},
    };
    for (const url_case& c : cases) {
        std::string host = "old";
        std::string path = "old";
        EXPECT_EQ(wyxutil::url_host(c.url, host), 0) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(wyxutil::url_path(c.url, path), 0) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
}

TEST(wyxutil_split, urls_without_scheme_or_path_fail_in_every_operation)
{
    struct bad_case {
        std::string url;
        std::string line;
    };
    const bad_case cases[] = {
        {"http://example.org", "strstr '/' in 'example.org' return NULL"},
        {"https://example.org:8443", "strstr '/' in 'example.org:8443' return NULL"},
        {"example.org/a.zip", "strstr '://' in 'example.org/a.zip' return NULL"},
        {"", "strstr '://' in '' return NULL"},
    };
    for (const bad_case& c : cases) {
        log_capture log;
        std::string host = "unchanged";
        std::string path = "unchanged";
        std::uint16_t port = 12345;
        EXPECT_EQ(wyxutil::url_host(c.url, host), -1) << c.url;
        EXPECT_EQ(wyxutil::url_path(c.url, path), -1) << c.url;
        EXPECT_EQ(wyxutil::url_port(c.url, port), -1) << c.url;
        EXPECT_EQ(host, "unchanged");
        EXPECT_EQ(path, "unchanged");
        EXPECT_EQ(port, 12345);
        // Each line names the operation that failed, as a reader of the log
        // looks it up; url_port's own failure follows url_host's.
        std::vector<std::string> seen;
        for (const std::string& line : log.lines())
            seen.push_back(varnex_test::function_of(line) + ": " + varnex_test::message_of(line));
        EXPECT_EQ(seen, texts({"wyxcppbase::wyxutil::url_host: " + c.line,
                               "wyxcppbase::wyxutil::url_path: " + c.line,
                               "wyxcppbase::wyxutil::url_host: " + c.line,
                               "wyxcppbase::wyxutil::url_port: wyxutil::url_host failed"}))
            << c.url;
    }
}

TEST(wyxutil_port, written_port_else_scheme_default)
{
    struct port_case {
        std::string url;
        std::uint16_t port;
    };
    const port_case cases[] = {
        {"http://h:8080/", 8080},
        {"https://h:8443/x", 8443},
        {"http://h/", 80},
        {"https://h/", 443},
        // The scheme is read at the start only, case-sensitively.
        {"http://h/?next=https://other/", 80},
        {"HTTPS://h/", 80},
        {"ftp://h/", 80},
        // Numbers wrap in 16 bits; no digits give 0.
        {"http://h:70000/", 4464},
        {"http://h:65536/", 0},
        {"http://h:65535/", 65535},
        {"http://h:99999999999999999999999/", static_cast<std::uint16_t>(0xFFFF)},
        {"http://h:/", 0},
        {"http://h:abc/", 0},
        {"http://h:80abc/", 80},
        // The first ":" of the host text decides, as with user information.
        {"http://user:1@h:8080/", 1},
    };
    for (const port_case& c : cases) {
        std::uint16_t port = 1;
        EXPECT_EQ(wyxutil::url_port(c.url, port), 0) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
    }
}

TEST(wyxutil_is_http, only_http_scheme_with_something_after_it)
{
    struct http_case {
        std::string url;
        bool http;
    };
    const http_case cases[] = {
        {"http://a", true},
        {"http://example.org/x", true},
        {"http://", false},
        {"http:/", false},
        {"", false},
        {"https://example.org/", false},
        {"HTTP://example.org/", false},
        {" http://example.org/", false},
    };
    for (const http_case& c : cases)
        EXPECT_EQ(wyxutil::is_http(c.url), c.http) << c.url;
}

}  // namespace
