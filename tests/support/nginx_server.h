// Public test support: Debian's nginx run by the test itself, with a config of its own, on free ports of 127.0.0.1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace test_support {

// A location answered by nginx's "return": `location = path { return status "text"; }`.
// For 301/302 the text is the Location ("$server_port" may stand in it); otherwise the body.
struct nginx_route {
  std::string path;
  int status = 200;
  std::string text;
};

struct nginx_tls {
  std::string cert_file;
  std::string key_file;
  std::string protocols = "TLSv1.2";  // nginx ssl_protocols, e.g. "TLSv1.3" or "TLSv1.1"
  std::string ciphers;                // empty: nginx's default, or DEFAULT@SECLEVEL=0 for TLS 1.0/1.1
};

struct nginx_site {
  std::string name;                  // how the test refers to it (port(), url())
  std::string docroot;               // served as root; empty: nothing but the routes (404 elsewhere)
  std::optional<nginx_tls> tls;      // HTTPS when set
  std::vector<nginx_route> routes;
  std::string directives;            // raw lines added inside the server block
  uint16_t port = 0;                 // 0: a free port is picked
};

class nginx_server {
 public:
  explicit nginx_server(std::vector<nginx_site> sites);
  ~nginx_server();  // stop()
  nginx_server(const nginx_server&) = delete;
  nginx_server& operator=(const nginx_server&) = delete;

  // Writes the config, starts nginx in the foreground and waits until it listens on every port.
  // A picked port that another process took meanwhile is replaced and nginx started again.
  // False with *error filled (nginx's error log included) when it did not come up.
  bool start(std::string* error);
  // SIGTERM, bounded wait, SIGKILL; true once the process is reaped.
  bool stop();
  bool running() { return m_process.running(); }

  uint16_t port(const std::string& site) const;  // 0 for an unknown site
  // "http://127.0.0.1:PORT" + path (https for a TLS site).
  std::string url(const std::string& site, const std::string& path = "/") const;
  const std::string& config_path() const { return m_config_path; }
  std::string error_log() const;
  std::string access_log() const;

 private:
  std::string render_config() const;
  bool start_once(std::string* error, bool* port_clash);

  std::vector<nginx_site> m_sites;
  std::vector<bool> m_picked;  // port chosen by us, may be re-picked on a clash
  temp_dir m_dir;
  std::string m_config_path;
  child_process m_process;
};

}  // namespace test_support
