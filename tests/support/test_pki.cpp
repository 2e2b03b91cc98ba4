/*
 * Builds a small certificate set by running the openssl command line in a private temporary
 * directory. create() first makes two self-signed CAs, then signs four server certificates from a
 * request each, then makes one self-signed server certificate. The CAs must come first because
 * signing reads their .pem and .key files. The accessors stay empty until every step has
 * succeeded, so a failure part way sets no pairs. Files are named after the certificate with .pem,
 * .key, .csr and .ext suffixes, plus a .srl file per CA.
 */
#include "support/test_pki.h"

#include <vector>

#include "support/run_command.h"

namespace test_support {

namespace {
// Arguments shared by every key: a new P-256 EC key, written with -nodes so it is not encrypted.
const std::vector<std::string> kEcKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
// Subject alternative names covering both the host name and the loopback address that clients
// connect to.
constexpr const char* kLocalNames = "DNS:localhost,IP:127.0.0.1";
}  // namespace

bool test_pki::openssl(const std::vector<std::string>& args, std::string* error) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Runs with a 30 second bound, no standard input and no extra environment. A timeout counts as
  // failure just like a non-zero exit.
  command_result r = run_command(argv, {std::chrono::seconds(30), "", {}});
  if (r.ok()) return true;
  *error = "openssl " + args.front() + " failed (" + std::to_string(r.exit_code) + "): " + r.err;
  return false;
}

bool test_pki::make_ca(const std::string& name, std::string* error) {
  std::vector<std::string> args = {"req", "-x509"};
  args.insert(args.end(), kEcKey.begin(), kEcKey.end());
  args.insert(args.end(), {"-keyout", m_dir.file(name + ".key"), "-out", m_dir.file(name + ".pem"),
                           "-days", "3650", "-subj", "/O=varnex tests/CN=" + name,
                           "-addext", "basicConstraints=critical,CA:TRUE",
                           "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  return openssl(args, error);
}

// days < 0 gives a certificate whose end lies in the past.
bool test_pki::make_server(const std::string& name, const std::string& ca, const std::string& san, int days,
                           std::string* error) {
  // The extension file holds the leaf settings: not a CA, digital signature only, server
  // authentication, and the given subject alternative names.
  std::string ext_file = m_dir.file(name + ".ext");
  if (!m_dir.write_file(name + ".ext", "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                        "extendedKeyUsage=serverAuth\nsubjectAltName=" + san + "\n")) {
    *error = "cannot write " + ext_file;
    return false;
  }
  std::vector<std::string> req = {"req"};
  req.insert(req.end(), kEcKey.begin(), kEcKey.end());
  req.insert(req.end(), {"-keyout", m_dir.file(name + ".key"), "-out", m_dir.file(name + ".csr"),
                         "-subj", "/O=varnex tests/CN=" + name});
  if (!openssl(req, error)) return false;
  // -CAcreateserial makes the CA's .srl serial file on first use, and each later signing by the
  // same CA reads and advances it, so its certificates get distinct serials.
  return openssl({"x509", "-req", "-in", m_dir.file(name + ".csr"), "-CA", m_dir.file(ca + ".pem"),
                  "-CAkey", m_dir.file(ca + ".key"), "-CAcreateserial", "-CAserial", m_dir.file(ca + ".srl"),
                  "-days", std::to_string(days), "-extfile", ext_file, "-out", m_dir.file(name + ".pem")},
                 error);
}

bool test_pki::create(std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!m_dir.ok()) {
    *error = "test_pki: no temporary directory";
    return false;
  }
  auto pair = [this](const std::string& name) { return cert_pair{m_dir.file(name + ".pem"), m_dir.file(name + ".key")}; };
  if (!make_ca("test-ca", error) || !make_ca("untrusted-ca", error)) return false;
  if (!make_server("localhost", "test-ca", kLocalNames, 365, error)) return false;
  if (!make_server("expired", "test-ca", kLocalNames, -1, error)) return false;
  if (!make_server("wrong-host", "test-ca", "DNS:wrong.host.example", 365, error)) return false;
  if (!make_server("untrusted", "untrusted-ca", kLocalNames, 365, error)) return false;
  // Signed by its own key with no CA constraints, so it chains to neither test CA.
  std::vector<std::string> self = {"req", "-x509"};
  self.insert(self.end(), kEcKey.begin(), kEcKey.end());
  self.insert(self.end(), {"-keyout", m_dir.file("self-signed.key"), "-out", m_dir.file("self-signed.pem"),
                           "-days", "365", "-subj", "/O=varnex tests/CN=localhost",
                           "-addext", std::string("subjectAltName=") + kLocalNames});
  if (!openssl(self, error)) return false;
  m_ca_file = m_dir.file("test-ca.pem");
  m_untrusted_ca_file = m_dir.file("untrusted-ca.pem");
  m_valid = pair("localhost");
  m_expired = pair("expired");
  m_wrong_host = pair("wrong-host");
  m_self_signed = pair("self-signed");
  m_untrusted = pair("untrusted");
  return true;
}

}  // namespace test_support
