/*
 * Starts real nginx instances through nginx_server, with sites built on a temp docroot, and probes
 * them with curl and openssl s_client. The plain tests cover static files, configured redirects
 * and fixed answers, per-site ports, config errors, and a fixed port already held by another
 * socket. The TLS suite builds one test PKI for all its tests. It checks that each listener speaks
 * only the protocols it was given and that only the valid certificate verifies.
 */
#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/loopback_port.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace ts = test_support;

namespace {

// Status code, then the headers and body curl printed.
struct http_answer {
  std::string status;
  std::string headers;
  std::string body;
};

// curl writes headers to stderr via -D /dev/stderr and the body to stdout. The status is the three
// characters at offset 9 of the status line: for "HTTP/1.1 200 OK" that is "200". With 12 or fewer
// header bytes, for example when curl got nothing, status stays empty.
http_answer curl_get(const std::string& url, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"curl", "-s", "-D", "/dev/stderr", "-o", "-", "--max-time", "20"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  auto r = ts::run_command(argv);
  http_answer a;
  a.headers = r.err;
  a.body = r.out;
  if (r.err.size() > 12) a.status = r.err.substr(9, 3);
  return a;
}

class NginxServer : public ::testing::Test {
 protected:
  // Runs before every test, writing into that test's own temp_dir.
  void SetUp() override {
    ASSERT_TRUE(docroot.write_file("download/hello.txt", "hello from nginx"));
    ASSERT_TRUE(docroot.write_file("large.bin", ts::patterned_bytes(kLargeSize)));
  }
  // Just over 9 MiB, checked byte for byte against patterned_bytes.
  static constexpr size_t kLargeSize = 9 * 1024 * 1024 + 17;
  ts::temp_dir docroot;
};

TEST_F(NginxServer, ServesDocrootStatusesAndRedirects) {
  // Site fields in order are name, docroot, optional TLS, routes of path, status and text, extra
  // config, and port; port 0 lets the server pick one. The 301 target uses nginx's $server_port
  // variable.
  ts::nginx_server server({{"plain", docroot.path(), std::nullopt,
                            {{"/moved", 301, "http://127.0.0.1:$server_port/download/hello.txt"},
                             {"/found", 302, "/download/hello.txt"},
                             {"/teapot", 418, "short and stout"}},
                            "", 0}});
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  ASSERT_NE(server.port("plain"), 0);

  struct {
    const char* path;
    const char* status;
    const char* body_or_location;
  } cases[] = {
      {"/download/hello.txt", "200", "hello from nginx"},
      {"/download/missing.txt", "404", nullptr},
      {"/moved", "301", "/download/hello.txt"},
      {"/found", "302", "/download/hello.txt"},
      {"/teapot", "418", "short and stout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = curl_get(server.url("plain", c.path));
    EXPECT_EQ(a.status, c.status);
    // Only the 404 case has nothing further to compare.
    if (!c.body_or_location) continue;
    // Both redirects are expected with an absolute Location on the site's own port, so the
    // relative 302 target must come out absolute too.
    if (a.status[0] == '3') {
      EXPECT_NE(a.headers.find("Location: http://127.0.0.1:" + std::to_string(server.port("plain")) +
                               c.body_or_location),
                std::string::npos)
          << a.headers;
    } else {
      EXPECT_EQ(a.body, c.body_or_location);
    }
  }
  // The access log must record the request for /moved.
  EXPECT_NE(server.access_log().find("GET /moved"), std::string::npos);

  auto large = curl_get(server.url("plain", "/large.bin"));
  EXPECT_EQ(large.status, "200");
  EXPECT_NE(large.headers.find("Content-Length: " + std::to_string(kLargeSize)), std::string::npos);
  EXPECT_TRUE(large.body == ts::patterned_bytes(kLargeSize));

  uint16_t port = server.port("plain");
  // After stop(), nothing accepts on the port the site had.
  EXPECT_TRUE(server.stop());
  EXPECT_FALSE(ts::port_accepts(port));
}

TEST_F(NginxServer, SitesWithoutDocrootAnswer404AndBadConfigIsReported) {
  // Site a has no docroot, so only its route answers and files give 404. Site b serves the docroot
  // on a port of its own.
  ts::nginx_server server({{"a", "", std::nullopt, {{"/only", 200, "only"}}, "", 0},
                           {"b", docroot.path(), std::nullopt, {}, "", 0}});
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  EXPECT_NE(server.port("a"), server.port("b"));
  EXPECT_EQ(curl_get(server.url("a", "/download/hello.txt")).status, "404");
  EXPECT_EQ(curl_get(server.url("a", "/only")).body, "only");
  EXPECT_EQ(curl_get(server.url("b", "/download/hello.txt")).status, "200");

  // An unknown directive in the extra config must make start() fail, with nginx's complaint naming
  // it in the error.
  ts::nginx_server broken({{"x", docroot.path(), std::nullopt, {}, "no_such_directive on;", 0}});
  EXPECT_FALSE(broken.start(&error));
  EXPECT_NE(error.find("no_such_directive"), std::string::npos) << error;
}

// The port answers, but not nginx: it must not be taken for started (nginx gives up its
// binds after about 2.5 s of its own retries).
TEST_F(NginxServer, AFixedPortAnotherProcessListensOnIsReported) {
  // Binds loopback port 0, reads back the port the kernel chose and listens, so nginx is handed a
  // fixed port that is already taken.
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ASSERT_EQ(::listen(holder, 8), 0);
  uint16_t port = ntohs(addr.sin_port);

  ts::nginx_server server({{"s", docroot.path(), std::nullopt, {}, "", port}});
  std::string error;
  // start() must report the bind failure rather than take the holder's listening port for nginx.
  EXPECT_FALSE(server.start(&error));
  EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
  ::close(holder);
}

// With port 0 each server picks its own, so two servers built from identical sites still get
// different ports.
TEST_F(NginxServer, TwoServersGetPortsOfTheirOwn) {
  ts::nginx_server first({{"s", docroot.path(), std::nullopt, {}, "", 0}});
  ts::nginx_server second({{"s", docroot.path(), std::nullopt, {}, "", 0}});
  std::string error;
  ASSERT_TRUE(first.start(&error)) << error;
  ASSERT_TRUE(second.start(&error)) << error;
  EXPECT_NE(first.port("s"), second.port("s"));
}

class NginxTls : public NginxServer {
 protected:
  // One test_pki per suite, made before the first test and deleted after the last.
  static void SetUpTestSuite() {
    pki = new ts::test_pki;
    std::string error;
    ASSERT_TRUE(pki->create(&error)) << error;
  }
  static void TearDownTestSuite() {
    delete pki;
    pki = nullptr;
  }
  // A TLS site with no docroot whose only route answers 200 "tls ok" at /, limited to the given
  // protocols.
  static ts::nginx_site tls_site(const std::string& name, const ts::cert_pair& cert, const std::string& protocols) {
    return {name, "", ts::nginx_tls{cert.cert_file, cert.key_file, protocols, ""}, {{"/", 200, "tls ok"}}, "", 0};
  }
  // openssl s_client trusts the test CA only through SSL_CERT_FILE, as the code under test will.
  static ts::command_result s_client(uint16_t port, const std::vector<std::string>& extra) {
    // -verify_return_error makes a failed verification abort the handshake, so the exit code shows
    // whether the certificate verified; -servername sends localhost as SNI.
    std::vector<std::string> argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                     "-servername", "localhost", "-verify_return_error"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return ts::run_command(argv, {std::chrono::seconds(20), "", {"SSL_CERT_FILE=" + pki->ca_file()}});
  }
  static ts::test_pki* pki;
};
ts::test_pki* NginxTls::pki = nullptr;

TEST_F(NginxTls, ListenersNegotiateOnlyTheirProtocols) {
  ts::nginx_server server({tls_site("v12", pki->valid(), "TLSv1.2"), tls_site("v13", pki->valid(), "TLSv1.3"),
                           tls_site("v11", pki->valid(), "TLSv1.1")});
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  // The client offers TLS 1.1 only with its security level lowered to 0.
  const std::string old_ciphers = "DEFAULT@SECLEVEL=0";
  struct {
    const char* site;
    std::vector<std::string> client;
    bool connects;
    const char* protocol;
  } cases[] = {
      {"v12", {"-tls1_2"}, true, "TLSv1.2"},
      {"v12", {"-tls1_3"}, false, nullptr},
      {"v13", {"-tls1_3"}, true, "TLSv1.3"},
      {"v13", {"-tls1_2"}, false, nullptr},
      {"v11", {"-tls1_1", "-cipher", old_ciphers}, true, "TLSv1.1"},
      {"v11", {"-tls1_2"}, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.site) + " " + c.client.front());
    auto r = s_client(server.port(c.site), c.client);
    // An exit code of 0 must match whether this site and client version should connect.
    EXPECT_EQ(r.exit_code == 0, c.connects) << r.out << r.err;
    if (c.protocol) {
      // The session block with "Protocol" may be cut short under TLS 1.3 (no ticket before EOF);
      // the handshake line names TLS 1.3 itself.
      std::string p = c.protocol;
      bool named = r.out.find("Protocol  : " + p + "\n") != std::string::npos ||
                   r.out.find("New, " + p + ", Cipher") != std::string::npos;
      EXPECT_TRUE(named) << r.out;
    }
  }
  // curl trusts the test CA through --cacert and fetches the body over HTTPS.
  auto https = curl_get(server.url("v12", "/"), {"--cacert", pki->ca_file()});
  EXPECT_EQ(https.body, "tls ok");
}

TEST_F(NginxTls, OnlyTheValidCertificateVerifies) {
  ts::nginx_server server({tls_site("valid", pki->valid(), "TLSv1.2"), tls_site("expired", pki->expired(), "TLSv1.2"),
                           tls_site("wrong", pki->wrong_host(), "TLSv1.2"),
                           tls_site("self", pki->self_signed(), "TLSv1.2"),
                           tls_site("untrusted", pki->untrusted(), "TLSv1.2")});
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  struct {
    const char* site;
    const char* verdict;  // in s_client's output
  } cases[] = {
      {"valid", "Verify return code: 0 (ok)"},
      {"expired", "certificate has expired"},
      {"wrong", "hostname mismatch"},
      {"self", "self-signed certificate"},
      {"untrusted", "unable to get local issuer certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.site);
    auto r = s_client(server.port(c.site), {"-verify_hostname", "localhost"});
    // Only the valid certificate lets s_client exit 0.
    EXPECT_EQ(r.exit_code == 0, std::string(c.site) == "valid");
    // The verdict is searched in stdout and stderr together.
    EXPECT_NE((r.out + r.err).find(c.verdict), std::string::npos) << r.out << r.err;
  }
  // The address is in the valid certificate too.
  auto by_ip = s_client(server.port("valid"), {"-verify_ip", "127.0.0.1"});
  EXPECT_EQ(by_ip.exit_code, 0) << by_ip.err;
}

}  // namespace
