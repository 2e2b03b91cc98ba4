/*
 * Checks the fault_server and silent_listener helpers by pointing curl at them and reading curl's
 * exit code, the body bytes it wrote and what the server recorded. Each fault kind is expected to
 * produce one distinct client-visible outcome. A scripted server is expected to replay its
 * response once per connection.
 */
#include "support/fault_server.h"

#include <gtest/gtest.h>

#include "support/run_command.h"
#include "support/silent_listener.h"
#include "support/wait_until.h"

namespace ts = test_support;

namespace {

// curl's exit codes name what the client saw.
constexpr int kCurlPartialFile = 18;
constexpr int kCurlTimedOut = 28;
constexpr int kCurlRecvError = 56;
constexpr int kCurlEmptyReply = 52;

// -o - sends the body to stdout, so r.out holds exactly the bytes curl received; max_time is in
// seconds.
ts::command_result curl(const std::string& url, const char* max_time = "1") {
  return ts::run_command({"curl", "-s", "-o", "-", "--max-time", max_time, url});
}

TEST(FaultServer, EachFaultIsWhatTheClientSees) {
  struct {
    const char* name;
    ts::fault_kind kind;
    int curl_exit;
    size_t body_bytes;  // what curl wrote out
  } cases[] = {
      {"never answers", ts::fault_kind::never_answer, kCurlTimedOut, 0},
      {"half a header", ts::fault_kind::half_header_stall, kCurlTimedOut, 0},
      {"closes mid-body", ts::fault_kind::close_mid_body, kCurlPartialFile, 100},
      {"stalls mid-body", ts::fault_kind::stall_mid_body, kCurlTimedOut, 100},
      {"resets", ts::fault_kind::reset, kCurlRecvError, 0},
  };
  // A fresh server per case, so connections() counting 1 means curl opened exactly one connection.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ts::fault_server server(c.kind);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    auto r = curl(server.url("/probe"));
    EXPECT_EQ(r.exit_code, c.curl_exit) << r.err;
    EXPECT_EQ(r.out.size(), c.body_bytes);
    EXPECT_EQ(server.connections(), 1u);
    // rfind with position 0 is a prefix test: the recorded request must begin with this request
    // line.
    EXPECT_EQ(server.last_request().rfind("GET /probe HTTP/1.1\r\n", 0), 0u) << server.last_request();
  }
}

TEST(FaultServer, LargeBodyArrivesWholeWithItsLength) {
  ts::fault_server server(ts::fault_kind::large_body);
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  // -D /dev/stderr puts the response headers into r.err, where the Content-Length is looked for;
  // the body alone lands in r.out.
  auto r = ts::run_command({"curl", "-s", "-D", "/dev/stderr", "-o", "-", "--max-time", "20", server.url()});
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_NE(r.err.find("Content-Length: " + std::to_string(ts::fault_server::kDefaultLargeBody)), std::string::npos);
  EXPECT_GT(r.out.size(), 8u * 1024 * 1024);
  EXPECT_TRUE(r.out == ts::fault_server::large_body(ts::fault_server::kDefaultLargeBody));
}

TEST(FaultServer, ScriptedResponseAndEndings) {
  ts::fault_server closing({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", ts::fault_script::ending::close});
  ts::fault_server empty({"", ts::fault_script::ending::close});
  std::string error;
  ASSERT_TRUE(closing.start(&error)) << error;
  ASSERT_TRUE(empty.start(&error)) << error;
  // Three runs, three connections: the close ending serves the same script to each new connection.
  for (int i = 0; i < 3; ++i) {
    auto r = curl(closing.url(), "10");
    EXPECT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(r.out, "hello");
  }
  EXPECT_EQ(closing.connections(), 3u);
  // The empty script closes without sending a byte, which curl reports as an empty reply.
  EXPECT_EQ(curl(empty.url(), "10").exit_code, kCurlEmptyReply);
}

TEST(FaultServer, StopEndsStalledConnectionsAndIsRepeatable) {
  ts::fault_server server(ts::fault_kind::never_answer);
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  ts::command_options opts;
  opts.timeout = std::chrono::seconds(20);
  // curl waits up to 15 s; stop() must end its connection long before.
  std::thread client([&] {
    auto r = ts::run_command({"curl", "-s", "--max-time", "15", server.url()}, opts);
    EXPECT_EQ(r.exit_code, kCurlEmptyReply) << r.err;
  });
  ASSERT_TRUE(ts::wait_until([&] { return !server.last_request().empty(); }));
  server.stop();
  client.join();
  // A second stop() must do no harm, and stopping does not change the connection count.
  server.stop();
  EXPECT_EQ(server.connections(), 1u);
}

TEST(SilentListener, ConnectStaysPendingUntilTheClientGivesUp) {
  ts::silent_listener listener;
  std::string error;
  ASSERT_TRUE(listener.start(&error)) << error;
  for (int i = 0; i < 2; ++i) {  // stays silent for every later client
    auto r = ts::run_command({"curl", "-s", "--connect-timeout", "1",
                              "http://127.0.0.1:" + std::to_string(listener.port()) + "/"});
    // --connect-timeout 1 ends the pending connect, and curl reports it as a timeout.
    EXPECT_EQ(r.exit_code, kCurlTimedOut) << r.err;
  }
}

}  // namespace
