// Test certificates, Windows: there is no openssl command, so scripts/lib/tls-test-servers makes the
// same set on the Linux side (for the servers it starts) and passes their directory and pins in the
// environment (QUARVEL_TEST_CERTS_DIR, QUARVEL_TEST_CERT_<NAME>_PIN). Without them none are available.
#include <cstdlib>

#include "support/TestCertificates.h"

namespace quarvel::test {

namespace {

std::string Env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : "";
}

}  // namespace

const TestCertificates& SharedTestCertificates() {
  static const TestCertificates certificates = [] {
    TestCertificates c;
    const std::string dir = Env("QUARVEL_TEST_CERTS_DIR");
    if (dir.empty()) {
      c.reason =
          "no test certificates: QUARVEL_TEST_CERTS_DIR is not set (scripts/lib/wine-ctest makes them with "
          "scripts/lib/tls-test-servers)";
      return c;
    }
    const auto load = [&](const std::string& name, const std::string& pinName, TestCertificate& out) {
      out.certFile = dir + "\\" + name + ".pem";
      out.keyFile = dir + "\\" + name + ".key";
      out.pin = Env("QUARVEL_TEST_CERT_" + pinName + "_PIN");
      return !out.pin.empty();
    };
    c.caFile = dir + "\\ca.pem";
    c.available = load("localhost", "LOCALHOST", c.server) && load("wrong", "WRONG", c.wrongName) &&
                  load("expired", "EXPIRED", c.expired) && load("self", "SELF", c.selfSigned) &&
                  load("cnonly", "CNONLY", c.cnOnly);
    if (!c.available) c.reason = "incomplete test certificate environment (QUARVEL_TEST_CERT_*_PIN)";
    return c;
  }();
  return certificates;
}

}  // namespace quarvel::test
