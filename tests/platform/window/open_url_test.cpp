#include "platform/window/open_url.h"

#include "platform/os/last_error.h"
#include "platform/window/toolkit_environment.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace pw = platform::window;
using namespace std::chrono_literals;

namespace {

// An xdg-open first on PATH that writes its argument count and each argument
// on a line of its own.
struct recorder {
    test_support::temp_dir dir;
    std::unique_ptr<test_support::scoped_env> path;
    recorder() {
        dir.write_file("bin/xdg-open",
                       "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"" +
                           dir.file("args.tmp") + "\"\nmv \"" + dir.file("args.tmp") + "\" \"" +
                           dir.file("args") + "\"\n");
        chmod(dir.file("bin/xdg-open").c_str(), 0755);
        path = std::make_unique<test_support::scoped_env>("PATH", dir.file("bin") + ":" + std::getenv("PATH"));
    }
    std::string recorded() {
        test_support::wait_until([&] { return !test_support::read_file(dir.file("args")).empty(); }, 60s);
        return test_support::read_file(dir.file("args"));
    }
};

}  // namespace

// The URL reaches xdg-open as one argument, untouched by any shell.
TEST(OpenUrl, PassesTheUrlAsOneArgumentWithoutAShell) {
    struct url_case { std::string url; std::string argument; };
    const url_case cases[] = {
        {"http://example.org/download/varnex.client/varnex.client.update.txt",
         "http://example.org/download/varnex.client/varnex.client.update.txt"},
        {"https://h/a b;$(touch pwned)`id`'\"|&>x", "https://h/a b;$(touch pwned)`id`'\"|&>x"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        // GBK bytes leave as UTF-8.
        {"http://h/软件.zip", u8"http://h/软件.zip"},
    };
    for (const url_case& c : cases) {
        recorder r;
        ASSERT_EQ(pw::open_url(c.url), 0) << c.argument;
        EXPECT_EQ(r.recorded(), "1\n" + c.argument + "\n");
        struct stat st;
        EXPECT_NE(stat((r.dir.path() + "/pwned").c_str(), &st), 0);
        EXPECT_NE(stat("pwned", &st), 0);
    }
}

TEST(OpenUrl, RefusesWhatXdgOpenWouldTakeForAnOptionAndReportsAMissingProgram) {
    recorder r;
    EXPECT_EQ(pw::open_url(""), -1);
    EXPECT_EQ(pw::open_url("--help"), -1);
    EXPECT_EQ(platform::last_error_code(), EINVAL);
    test_support::scoped_env no_path("PATH", r.dir.file("empty"));
    EXPECT_EQ(pw::open_url("http://example.org/"), -1);
    EXPECT_EQ(platform::last_error_code(), ENOENT);
}

// The layer's own toolkit setting (scroll bars always drawn) stays with the layer: the
// browser gets what the user had.
TEST(OpenUrl, TheBrowserGetsTheUsersEnvironment) {
    recorder r;
    ASSERT_TRUE(r.dir.write_file("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"${GTK_OVERLAY_SCROLLING-unset}\" > \"" +
                                                     r.dir.file("args.tmp") + "\"\nmv \"" + r.dir.file("args.tmp") +
                                                     "\" \"" + r.dir.file("args") + "\"\n"));
    test_support::scoped_env user("GTK_OVERLAY_SCROLLING", std::string("1"));
    pw::set_toolkit_environment();
    EXPECT_STREQ(std::getenv("GTK_OVERLAY_SCROLLING"), "0") << "the layer's own toolkit";
    ASSERT_EQ(pw::open_url("http://example.org/"), 0);
    EXPECT_EQ(r.recorded(), "1\n");
}

// The browser may outlive the client, so it keeps none of the client's descriptors: a
// listening socket opened without close-on-exec (as Asio opens every socket) would hold the
// client's port after the client has ended.
TEST(OpenUrl, TheBrowserKeepsNoDescriptorOfTheClient) {
    recorder r;
    ASSERT_TRUE(r.dir.write_file("bin/xdg-open", "#!/bin/sh\nls -l /proc/$$/fd/ > \"" + r.dir.file("args.tmp") +
                                                     "\"\nmv \"" + r.dir.file("args.tmp") + "\" \"" +
                                                     r.dir.file("args") + "\"\n"));
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    struct stat socket_file;
    ASSERT_EQ(::fstat(listener, &socket_file), 0);
    ASSERT_EQ(pw::open_url("http://example.org/"), 0);
    const std::string listing = r.recorded();
    ::close(listener);
    EXPECT_NE(listing.find(" -> "), std::string::npos) << listing;  // a listing was made
    EXPECT_EQ(listing.find("socket:[" + std::to_string(socket_file.st_ino) + "]"), std::string::npos)
        << listing;
}
