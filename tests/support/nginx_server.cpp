/*
 * Runs nginx as one foreground process on a config rendered from the site list, with its pid file,
 * logs and temp paths inside a temporary directory of its own. The constructor records which sites
 * asked for a picked port. start() picks free ports for them and calls start_once, which writes
 * the config, launches nginx and waits until nginx itself listens on every site's port. When nginx
 * exits reporting "Address already in use", start() picks new ports and tries again, up to five
 * attempts. port(), url() and the logs reflect the last start.
 */
#include "support/nginx_server.h"

#include <sstream>
#include <thread>

#include "support/loopback_port.h"

namespace test_support {

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr int kStartAttempts = 5;

// nginx string literal: double quotes, with " and \ escaped.
std::string quoted(const std::string& text) {
  // The text a"b comes out as "a\"b", surrounding quotes included.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// "TLSv1 TLSv1.1" gives true; "TLSv1.1 TLSv1.2" gives false.
bool old_tls_only(const std::string& protocols) {
  return protocols.find("TLSv1.2") == std::string::npos && protocols.find("TLSv1.3") == std::string::npos;
}

}  // namespace

nginx_server::nginx_server(std::vector<nginx_site> sites) : m_sites(std::move(sites)), m_dir("varnex-nginx") {
  // start() overwrites the port of each picked site, so this is the only record of which ports a
  // retry may change.
  for (auto& site : m_sites) m_picked.push_back(site.port == 0);
  m_config_path = m_dir.file("nginx.conf");
}

nginx_server::~nginx_server() { stop(); }

std::string nginx_server::render_config() const {
  const std::string& d = m_dir.path();
  std::ostringstream c;
  // One foreground process: nothing to reap but it, and it reads the test's files as whoever runs the test.
  c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
    << "pid " << d << "/nginx.pid;\n"
    << "error_log " << d << "/error.log info;\n"
    << "events { worker_connections 512; }\n"
    << "http {\n"
    << "  include /etc/nginx/mime.types;\n"
    << "  default_type application/octet-stream;\n"
    << "  access_log " << d << "/access.log;\n"
    << "  client_body_temp_path " << d << "/tmp/body;\n"
    << "  proxy_temp_path " << d << "/tmp/proxy;\n"
    << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n"
    << "  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
    << "  scgi_temp_path " << d << "/tmp/scgi;\n"
    << "  keepalive_timeout 5;\n";
  for (const auto& site : m_sites) {
    c << "  server {\n"
      << "    listen 127.0.0.1:" << site.port << (site.tls ? " ssl" : "") << ";\n"
      << "    server_name localhost;\n";
    // Without a docroot, any path not matched by a route's exact location gets 404.
    if (!site.docroot.empty()) c << "    root " << quoted(site.docroot) << ";\n";
    else c << "    location / { return 404; }\n";
    if (site.tls) {
      c << "    ssl_certificate " << quoted(site.tls->cert_file) << ";\n"
        << "    ssl_certificate_key " << quoted(site.tls->key_file) << ";\n"
        << "    ssl_protocols " << site.tls->protocols << ";\n";
      std::string ciphers = site.tls->ciphers;
      // OpenSSL 3 refuses TLS 1.0/1.1 at its default security level.
      if (ciphers.empty() && old_tls_only(site.tls->protocols)) ciphers = "DEFAULT@SECLEVEL=0";
      if (!ciphers.empty()) c << "    ssl_ciphers " << quoted(ciphers) << ";\n";
    }
    for (const auto& route : site.routes) {
      // An exact-match location: {"/a", 302, "/b"} renders location = "/a" { return 302 "/b"; }.
      // The text is left out when empty.
      c << "    location = " << quoted(route.path) << " { return " << route.status;
      if (!route.text.empty()) c << " " << quoted(route.text);
      c << "; }\n";
    }
    // The directives are inserted verbatim and unquoted, so they must already be valid nginx
    // syntax.
    if (!site.directives.empty()) c << "    " << site.directives << "\n";
    c << "  }\n";
  }
  c << "}\n";
  return c.str();
}

bool nginx_server::start(std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  // The tmp subdirectory holds the temp paths named in the config.
  if (!m_dir.ok() || !m_dir.make_dir("tmp")) {
    *error = "nginx_server: no temporary directory";
    return false;
  }
  // Fixed ports go to free_ports as taken, so no picked port equals a site's fixed port.
  std::vector<uint16_t> fixed;
  for (size_t i = 0; i < m_sites.size(); ++i) {
    if (!m_picked[i]) fixed.push_back(m_sites[i].port);
  }
  const size_t picked = m_sites.size() - fixed.size();
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // Two sites on one port would not fail: nginx would answer both with the first.
    std::vector<uint16_t> ports = free_ports(picked, fixed);
    if (ports.size() != picked) {
      *error = "nginx_server: no free port";
      return false;
    }
    // next walks the picks in site order: ports {0, 8080, 0} with picks {41000, 41001} become
    // {41000, 8080, 41001}.
    for (size_t i = 0, next = 0; i < m_sites.size(); ++i) {
      if (m_picked[i]) m_sites[i].port = ports[next++];
    }
    bool port_clash = false;
    if (start_once(error, &port_clash)) return true;
    // A failure that is not a clash, or a clash with only fixed ports, would recur with the same
    // config and is returned at once. After five clashes the last attempt's error remains.
    if (!port_clash || picked == 0) return false;  // new picks are the only remedy
  }
  return false;
}

bool nginx_server::start_once(std::string* error, bool* port_clash) {
  *port_clash = false;
  // Truncating error.log on each attempt keeps an earlier attempt's clash message from being read
  // as this one's.
  if (!m_dir.write_file("nginx.conf", render_config()) || !m_dir.write_file("error.log", "")) {
    *error = "nginx_server: cannot write " + m_config_path;
    return false;
  }
  child_process::options opts;
  // -e sets the error log before the config is read, so errors in the config itself land in the
  // test's file.
  opts.argv = {kNginx, "-p", m_dir.path() + "/", "-e", m_dir.file("error.log"), "-c", m_config_path};
  opts.output_path = m_dir.file("stderr.log");
  if (!m_process.start(opts, error)) return false;

  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  size_t ready = 0;
  // Ports are confirmed one at a time in site order, and the single deadline covers all of them
  // together.
  while (ready < m_sites.size()) {
    if (!m_process.running()) {
      std::string log = error_log() + read_file(m_dir.file("stderr.log"));
      *port_clash = log.find("Address already in use") != std::string::npos;
      *error = "nginx exited at start (status " + std::to_string(m_process.exit_status()) + "): " + log;
      return false;
    }
    // nginx's own listener: another process's on a port nginx failed to bind would answer too.
    if (listens_on(m_process.pid(), m_sites[ready].port)) {
      ++ready;
      continue;
    }
    // On timeout nginx is stopped and port_clash stays false, so start() does not retry.
    if (std::chrono::steady_clock::now() >= deadline) {
      m_process.stop();
      *error = "nginx did not listen on port " + std::to_string(m_sites[ready].port) + ": " + error_log();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool nginx_server::stop() { return m_process.stop(); }

// The first site with that name answers.
uint16_t nginx_server::port(const std::string& site) const {
  for (const auto& s : m_sites) {
    if (s.name == site) return s.port;
  }
  return 0;
}

std::string nginx_server::url(const std::string& site, const std::string& path) const {
  for (const auto& s : m_sites) {
    if (s.name == site) return std::string(s.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(s.port) + path;
  }
  return {};
}

// Both logs are read on each call, so they show everything nginx has written so far.
std::string nginx_server::error_log() const { return read_file(m_dir.file("error.log")); }

std::string nginx_server::access_log() const { return read_file(m_dir.file("access.log")); }

}  // namespace test_support
