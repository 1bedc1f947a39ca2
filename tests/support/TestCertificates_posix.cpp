// Test certificates, POSIX: scripts/lib/tls-test-servers makes them (the same set the Windows tests get
// from it) with the openssl command, in a temporary directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/Sha256.h"
#include "support/TestCertificates.h"
#include "support/TestPaths.h"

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
  // Under ctest, one set made for the whole run (QUARVEL_TEST_CERTS_FROM, only read here); run alone,
  // the program makes its own.
  const char* shared = std::getenv("QUARVEL_TEST_CERTS_FROM");
  const bool reuse = shared != nullptr && fs::exists(fs::path(shared) / "ca.pem");
  const fs::path certs = reuse ? fs::path(shared) : dir.path / "certs";
  std::string& why = c.reason;
  const auto files = [&](const std::string& name, TestCertificate& out) {
    out.certFile = (certs / (name + ".pem")).string();
    out.keyFile = (certs / (name + ".key")).string();
  };
  const auto pin = [&](TestCertificate& cert) {
    // In this process's own directory: the shared set is read by other tests at the same time.
    const fs::path der = dir.path / fs::path(cert.certFile).filename().replace_extension(".der");
    if (!Run("openssl x509 -in " + Quote(cert.certFile) + " -outform DER -out " + Quote(der), log, why)) {
      return false;
    }
    cert.pin = ftptest::Sha256OfFile(der.string());
    return true;
  };
  c.caFile = (certs / "ca.pem").string();
  files("localhost", c.server);
  files("wrong", c.wrongName);
  files("expired", c.expired);
  files("self", c.selfSigned);
  files("cnonly", c.cnOnly);
  const bool made = (reuse || Run(Quote(TestServersScript()) + " certs " + Quote(dir.path), log, why)) &&
                    pin(c.server) && pin(c.wrongName) && pin(c.expired) && pin(c.selfSigned) && pin(c.cnOnly);
  c.available = made;
  return c;
}

}  // namespace

const TestCertificates& SharedTestCertificates() {
  static const TestCertificates certificates = Make();
  return certificates;
}

}  // namespace quarvel::test
