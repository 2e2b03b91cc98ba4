// Public test support: OpenSSL's own test server (`openssl s_server -HTTP`) on 127.0.0.1, for raw
// responses over TLS 1.2 that nginx cannot send.
#pragma once

#include <cstdint>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace test_support {

// Serves one connection at a time: a GET of "/" + name is answered with the bytes given for that
// name, status line and header included, then the connection ends with a TLS close_notify.
class openssl_http_server {
 public:
  explicit openssl_http_server(cert_pair cert);
  ~openssl_http_server();  // stop()
  openssl_http_server(const openssl_http_server&) = delete;
  openssl_http_server& operator=(const openssl_http_server&) = delete;

  // Before start(). name: letters, digits, '-' and '_' only (the server refuses paths).
  bool add_response(const std::string& name, const std::string& response);
  // Starts the server on a port the kernel picks and waits, bounded, until it listens; false with
  // *error filled (its output included) when it did not come up.
  bool start(std::string* error);
  void stop();

  uint16_t port() const { return m_port; }
  std::string url(const std::string& path) const;  // "https://localhost:PORT" + path

 private:
  cert_pair m_cert;
  temp_dir m_dir{"varnex-openssl-http"};
  child_process m_process;
  uint16_t m_port = 0;
};

}  // namespace test_support
