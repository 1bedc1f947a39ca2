// Test certificates, Windows: no openssl command there, so none are made.
#include "support/TestCertificates.h"

namespace quarvel::test {

const TestCertificates& SharedTestCertificates() {
  static const TestCertificates certificates = [] {
    TestCertificates c;
    c.reason = "test certificates are not made on Windows";
    return c;
  }();
  return certificates;
}

}  // namespace quarvel::test
