// Test certificates, POSIX: the openssl command, run through the shell, in a temporary directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/Sha256.h"
#include "support/TestCertificates.h"

namespace quarvel::test {

namespace {

namespace fs = std::filesystem;

// Removes the directory when the process ends.
struct CertificateDir {
  fs::path path;
  ~CertificateDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Runs the command line; false (with its output in `reason`) when it fails.
bool Run(const std::string& command, const fs::path& log, std::string& reason) {
  const std::string line = command + " >>" + Quote(log) + " 2>&1";
  if (std::system(line.c_str()) == 0) return true;
  std::ifstream in(log);
  std::ostringstream text;
  text << in.rdbuf();
  reason = "failed: " + command + "\n" + text.str();
  return false;
}

TestCertificates Make() {
  static CertificateDir dir;
  TestCertificates c;
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
    c.reason = "the openssl command is not installed";
    return c;
  }
  char pattern[] = "/tmp/quarvel-certs-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    c.reason = "cannot create a temporary directory";
    return c;
  }
  dir.path = pattern;
  ::chmod(pattern, 0755);  // servers read the files
  const fs::path log = dir.path / "openssl.log";
  const auto file = [&](const std::string& name) { return dir.path / name; };
  const std::string key = " -newkey rsa:2048 -nodes ";
  const std::string serverNames = "subjectAltName=IP:127.0.0.1,DNS:localhost";
  std::string& why = c.reason;
  // One leaf: key, request, certificate signed by the CA for `days` days with the names.
  const auto leaf = [&](const std::string& name, const std::string& names, int days, TestCertificate& out) {
    const fs::path ext = file(name + ".ext");
    std::ofstream(ext) << names << "\n";
    out.certFile = file(name + ".pem").string();
    out.keyFile = file(name + ".key").string();
    return Run("openssl req" + key + "-keyout " + Quote(out.keyFile) + " -out " + Quote(file(name + ".csr")) +
                   " -subj /CN=" + name,
               log, why) &&
           Run("openssl x509 -req -in " + Quote(file(name + ".csr")) + " -CA " + Quote(file("ca.pem")) +
                   " -CAkey " + Quote(file("ca.key")) + " -CAcreateserial -days " + std::to_string(days) +
                   " -extfile " + Quote(ext) + " -out " + Quote(out.certFile),
               log, why);
  };
  const auto pin = [&](TestCertificate& cert) {
    const fs::path der = fs::path(cert.certFile).replace_extension(".der");
    if (!Run("openssl x509 -in " + Quote(cert.certFile) + " -outform DER -out " + Quote(der), log, why)) {
      return false;
    }
    cert.pin = ftptest::Sha256OfFile(der.string());
    return true;
  };
  c.caFile = file("ca.pem").string();
  c.selfSigned.certFile = file("self.pem").string();
  c.selfSigned.keyFile = file("self.key").string();
  // -days 0: valid until the moment it is made, which already counts as expired.
  const bool made =
      Run("openssl req -x509" + key + "-keyout " + Quote(file("ca.key")) + " -out " + Quote(c.caFile) +
              " -days 2 -subj /CN=Quarvel-Test-CA",
          log, why) &&
      leaf("localhost", serverNames, 2, c.server) &&
      leaf("wrong", "subjectAltName=DNS:wrong.example", 2, c.wrongName) &&
      leaf("expired", serverNames, 0, c.expired) &&
      Run("openssl req -x509" + key + "-keyout " + Quote(c.selfSigned.keyFile) + " -out " +
              Quote(c.selfSigned.certFile) + " -days 2 -subj /CN=localhost -addext " + serverNames,
          log, why) &&
      pin(c.server) && pin(c.wrongName) && pin(c.expired) && pin(c.selfSigned);
  for (const auto& entry : fs::directory_iterator(dir.path)) ::chmod(entry.path().c_str(), 0644);
  c.available = made;
  return c;
}

}  // namespace

const TestCertificates& SharedTestCertificates() {
  static const TestCertificates certificates = Make();
  return certificates;
}

}  // namespace quarvel::test
