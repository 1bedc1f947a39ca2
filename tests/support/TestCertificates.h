// Certificates for TLS tests, made at run time with the openssl command (once per process, in a
// temporary directory removed at exit): a test CA and server certificates it signed. Where they cannot
// be made (no openssl command, or Windows, whose backend makes none), Available() is false and
// Reason() says why, so the test can skip.
#pragma once

#include <string>

namespace quarvel::test {

struct TestCertificate {
  std::string certFile;  // PEM
  std::string keyFile;   // PEM, unencrypted
  std::string pin;       // SHA-256 of the DER encoding, 64 lowercase hex digits
};

struct TestCertificates {
  bool available = false;
  std::string reason;
  std::string caFile;          // the test CA (trusted nowhere else)
  TestCertificate server;      // subjectAltName IP:127.0.0.1, DNS:localhost
  TestCertificate wrongName;   // subjectAltName DNS:wrong.example only
  TestCertificate expired;     // the server's names, but no longer valid
  TestCertificate selfSigned;  // the server's names, signed by itself
  TestCertificate cnOnly;      // CN=localhost, no subjectAltName, signed by the test CA
};

const TestCertificates& SharedTestCertificates();

}  // namespace quarvel::test
