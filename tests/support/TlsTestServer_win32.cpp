// TLS test servers, Windows: a Windows program cannot start them (under wine they are Linux programs),
// so scripts/lib/tls-test-servers starts them before the tests and passes them in the environment.
#include <cstdlib>
#include <fstream>

#include "support/TlsTestServer.h"

namespace quarvel::test {

namespace {

// Builds a TlsTestServer purely from environment variables, read anew by each constructor; nothing
// is started or stopped here. An unset variable reads as an empty string, which atoi turns into
// port 0, so one check at the end of the constructor finds whatever is missing. Paths are used as
// they come, with backslashes, and PutFile writes below the root given there.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

TlsTestServer::TlsTestServer() {
  const std::string port = Env("QUARVEL_TLS_TEST_PORT");
  // The main port decides between the two reasons: without it no servers were announced, with it a
  // gap elsewhere means an incomplete set.
  if (port.empty()) {
    reason_ =
        "no TLS test server: QUARVEL_TLS_TEST_PORT is not set (scripts/lib/wine-ctest starts the servers "
        "with "
        "scripts/lib/tls-test-servers)";
    return;
  }
  port_ = std::atoi(port.c_str());
  expiredPort_ = std::atoi(Env("QUARVEL_TLS_TEST_EXPIRED_PORT").c_str());
  oldPort_ = std::atoi(Env("QUARVEL_TLS_TEST_OLD_PORT").c_str());
  chainedPort_ = std::atoi(Env("QUARVEL_TLS_TEST_CHAINED_PORT").c_str());
  cnOnlyPort_ = std::atoi(Env("QUARVEL_TLS_TEST_CN_ONLY_PORT").c_str());
  weakCipherPort_ = std::atoi(Env("QUARVEL_TLS_TEST_WEAK_CIPHER_PORT").c_str());
  renegotiatingPort_ = std::atoi(Env("QUARVEL_TLS_TEST_RENEGOTIATING_PORT").c_str());
  caFile_ = Env("QUARVEL_TEST_CERTS_DIR");
  // Appending to an empty directory would hide the missing variable from the check below.
  if (!caFile_.empty()) caFile_ += "\\ca.pem";
  pin_ = Env("QUARVEL_TEST_CERT_LOCALHOST_PIN");
  root_ = Env("QUARVEL_TLS_TEST_ROOT");
  if (port_ <= 0 || expiredPort_ <= 0 || oldPort_ <= 0 || chainedPort_ <= 0 || cnOnlyPort_ <= 0 ||
      weakCipherPort_ <= 0 || renegotiatingPort_ <= 0 || caFile_.empty() || pin_.empty() || root_.empty())
    reason_ = "incomplete TLS test server environment (QUARVEL_TLS_TEST_*)";
}

TlsTestServer::~TlsTestServer() = default;

// Needs Available(): without a root the path would start at the current drive's root.
void TlsTestServer::PutFile(const std::string& name, const std::string& bytes) const {
  std::ofstream file(root_ + "\\" + name, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quarvel::test
