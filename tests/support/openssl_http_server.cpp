/*
 * Runs openssl s_server in HTTP mode from a root directory of response files, and learns the port
 * the kernel gave it by watching the server's output for its ACCEPT line. add_response writes
 * those files before start(). stop() resets the port to 0.
 */
#include "support/openssl_http_server.h"

#include <chrono>
#include <regex>

#include "support/wait_until.h"

namespace test_support {

namespace {
constexpr auto kStartTimeout = std::chrono::seconds(10);
}  // namespace

openssl_http_server::openssl_http_server(cert_pair cert) : m_cert(std::move(cert)) {}

openssl_http_server::~openssl_http_server() { stop(); }

bool openssl_http_server::add_response(const std::string& name, const std::string& response) {
  // The pattern admits no slash or dot, so a name stays a single file inside root.
  if (name.empty() || !std::regex_match(name, std::regex("[A-Za-z0-9_-]+"))) return false;
  return m_dir.write_file("root/" + name, response);
}

bool openssl_http_server::start(std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!m_dir.ok() || !m_dir.make_dir("root")) {
    *error = "openssl_http_server: no temporary directory";
    return false;
  }
  const std::string output = m_dir.file("output.txt");
  // s_server takes the paths it serves relative to its working directory.
  child_process::options opts;
  // sh gets "sh" as $0 and root as $1, changes into root and shifts it off, so "$@" is exactly the
  // openssl command line.
  opts.argv = {"sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", m_dir.file("root"),
               "openssl", "s_server", "-accept", "127.0.0.1:0", "-tls1_2", "-cert", m_cert.cert_file,
               "-key", m_cert.key_file, "-HTTP", "-http_server_binmode"};
  opts.output_path = output;
  if (!m_process.start(opts, error)) return false;
  // It names the port it got once it listens: "ACCEPT 127.0.0.1:PORT".
  const std::regex accept_line("ACCEPT 127\\.0\\.0\\.1:([0-9]+)\n");
  std::smatch found;
  std::string text;
  // The wait ends on the ACCEPT line or when the process exits. An exit leaves found empty, which
  // is handled as a failure just like a timeout.
  const bool up = wait_until(
      [&] {
        text = read_file(output);
        return std::regex_search(text, found, accept_line) || !m_process.running();
      },
      kStartTimeout);
  if (!up || found.empty()) {
    stop();
    *error = "openssl s_server did not start: " + read_file(output);
    return false;
  }
  // Group 1 holds the port digits.
  m_port = static_cast<uint16_t>(std::stoul(found[1].str()));
  return true;
}

void openssl_http_server::stop() {
  m_process.stop();
  m_port = 0;
}

std::string openssl_http_server::url(const std::string& path) const {
  return "https://localhost:" + std::to_string(m_port) + path;
}

}  // namespace test_support
