/*
 * Tests util_env::init end to end. For refused application names it checks that logging is turned
 * on and scrambled. It also checks that the failure lines of util_conf::init and util_env::init
 * reach the log in that order, readable only after decoding with wyxlogcat. For an accepted name
 * it starts the configured service and connects over loopback to show that the listener opens on
 * 61001 and closes after destroy. own_log_file sends logging to a temporary file for its lifetime;
 * loopback_accepts and wait_for_loopback probe the port.
 */
#include "util/util_env.h"

#include "log/wyxenv.h"
#include "log/wyxlog.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "util/util_netsrv.h"
#include "wyxnetsrv/wyxnetsrv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// The empty listen address resolves to a loopback address of either family.
bool loopback_accepts(std::uint16_t port) {
    // Tries IPv4 and then IPv6 loopback; a connect that works on either counts, and a family whose
    // socket cannot be created is skipped.
    for (const char* address : {"127.0.0.1", "::1"}) {
        const bool v6 = std::string(address) == "::1";
        const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            continue;
        int connected = -1;
        if (v6) {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(port);
            ::inet_pton(AF_INET6, address, &to.sin6_addr);
            // A blocking connect: 0 means a listener accepted, while a refused connection gives
            // -1.
            connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        } else {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            ::inet_pton(AF_INET, address, &to.sin_addr);
            connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        ::close(fd);
        if (connected == 0)
            return true;
    }
    return false;
}

bool wait_for_loopback(std::uint16_t port) {
    // Up to 100 tries 50 ms apart, so the listener gets about 5 seconds to come up.
    for (int round = 0; round < 100; ++round) {
        if (loopback_accepts(port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The thread logs into a file of the test's own while it lives.
class own_log_file {
public:
    own_log_file() {
        m_log.set_file_name(m_dir.file("app.log"));
        // Any earlier context is released first, so the log goes only to this test's file.
        wyxcppbase::wyxlog::release_context();
        wyxcppbase::wyxlog::set_context(&m_log);
    }
    // Released in the destructor body, before m_log itself is destroyed, so nothing keeps writing
    // through the context to a dead object.
    ~own_log_file() { wyxcppbase::wyxlog::release_context(); }
    // The raw bytes written so far.
    std::string raw() {
        // Flushed first, or lines still in the buffer would be missing from the read.
        m_log.flush();
        return test_support::read_file(m_log.file_name());
    }
    // The file read back as text lines by wyxlogcat.
    std::string text() {
        m_log.flush();
        const test_support::command_result read =
            test_support::run_command({WYXLOGCAT_PATH, m_log.file_name()});
        EXPECT_TRUE(read.ok()) << read.err;
        return read.out;
    }

private:
    // Declared before m_log, so it is destroyed after m_log (members go in reverse order) and the
    // directory outlives the open log.
    test_support::temp_dir m_dir{"util-env-log"};
    wyxcppbase::wyxlog m_log;
};

TEST(util_env, unknown_names_reach_the_scrambled_log) {
    for (const std::string name : {"Varnex.client", "varnex.client ", ""}) {
        SCOPED_TRACE("'" + name + "'");
        // Both flags are cleared, so the checks below show that init itself turns them on.
        wyxcppbase::g_log_enabled = 0;
        wyxcppbase::g_log_scrambled = 0;
        own_log_file log;
        EXPECT_EQ(wyxproduct::util_env::init(name), -1);
        EXPECT_EQ(wyxcppbase::g_log_enabled, 1);
        EXPECT_EQ(wyxcppbase::g_log_scrambled, 1);
        // Written even though the table failed.
        EXPECT_NE(wyxcppbase::env_get("app.path"), "");

        const std::string raw = log.raw();
        ASSERT_FALSE(raw.empty());
        // The raw file must not hold the message in plain text.
        EXPECT_EQ(raw.find("unknown appname"), std::string::npos) << "the log is not scrambled";
        EXPECT_EQ(raw.find("util_conf::init failed"), std::string::npos);
        const std::string text = log.text();
        EXPECT_NE(text.find(":wyxproduct::util_conf::init:"), std::string::npos) << text;
        EXPECT_NE(text.find("] unknown appname '" + name + "'\n"), std::string::npos) << text;
        EXPECT_NE(text.find(":wyxproduct::util_env::init:"), std::string::npos) << text;
        EXPECT_NE(text.find("] util_conf::init failed\n"), std::string::npos) << text;
        // util_conf's line must come before util_env's failure line.
        EXPECT_LT(text.find("unknown appname"), text.find("util_conf::init failed"));
    }
}

// Starts the real table, listener on its own port 61001 included: this
// program runs alone (RUN_SERIAL).
TEST(util_env, the_table_starts_the_service_with_its_listener) {
    own_log_file log;
    ASSERT_EQ(wyxproduct::util_env::init("varnex.client"), 0);
    // An id that was never registered fails with -1 and logs why, before the real service is
    // started.
    EXPECT_EQ(wyxproduct::util_netsrv::service_start("nsid.never.registered",
                                                     wyxcppnet::session_callback()),
              -1);
    const std::string text = log.text();
    EXPECT_NE(text.find("can not find netsrv with id 'nsid.never.registered'"), std::string::npos)
        << text;
    EXPECT_NE(text.find(":wyxproduct::util_netsrv::service_start:"), std::string::npos) << text;
    EXPECT_NE(text.find("] m_netsrv.create failed\n"), std::string::npos) << text;

    // Checked before starting, so a later connect can be credited to this service.
    EXPECT_FALSE(loopback_accepts(61001)) << "something else listens on 61001";
    ASSERT_EQ(wyxproduct::util_netsrv::service_start("nsid.mng.http",
                                                     wyxcppnet::session_callback()),
              0);
    EXPECT_TRUE(wait_for_loopback(61001));
    wyxcppnet::wyxnetsrv::destroy();
    // After destroy nothing accepts on the port, which shows the listener was closed.
    EXPECT_FALSE(loopback_accepts(61001));
}

}  // namespace
