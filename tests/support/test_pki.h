// Public test support: a test CA and server certificates made with the openssl command line in a temp dir.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace test_support {

struct cert_pair {
  std::string cert_file;  // PEM certificate (with no chain: the CA signs it directly)
  std::string key_file;   // PEM private key, unencrypted
};

// Tests trust ca_file() only through OpenSSL's default trust store variables, e.g.
//   scoped_env trust("SSL_CERT_FILE", pki.ca_file());
// set before the TLS context under test loads its default verify paths.
class test_pki {
 public:
  test_pki() : m_dir("varnex-pki") {}
  // Makes every key and certificate (EC P-256 keys); false with *error filled on failure.
  bool create(std::string* error);

  const std::string& dir() const { return m_dir.path(); }
  const std::string& ca_file() const { return m_ca_file; }  // the trusted test CA
  // For "localhost" and 127.0.0.1, signed by the test CA, valid now.
  const cert_pair& valid() const { return m_valid; }
  // Signed by the test CA for localhost and 127.0.0.1, already expired.
  const cert_pair& expired() const { return m_expired; }
  // Signed by the test CA for "wrong.host.example" only.
  const cert_pair& wrong_host() const { return m_wrong_host; }
  // Self-signed for localhost and 127.0.0.1.
  const cert_pair& self_signed() const { return m_self_signed; }
  // For localhost and 127.0.0.1, signed by a second CA that nobody trusts.
  const cert_pair& untrusted() const { return m_untrusted; }
  const std::string& untrusted_ca_file() const { return m_untrusted_ca_file; }

 private:
  bool make_ca(const std::string& name, std::string* error);
  bool make_server(const std::string& name, const std::string& ca, const std::string& san, int days,
                   std::string* error);
  bool openssl(const std::vector<std::string>& args, std::string* error);

  temp_dir m_dir;
  std::string m_ca_file;
  std::string m_untrusted_ca_file;
  cert_pair m_valid, m_expired, m_wrong_host, m_self_signed, m_untrusted;
};

}  // namespace test_support
