// A TLS server on loopback for the TLS engine tests: openssl s_server -WWW, which answers
// "GET /NAME HTTP/1.0" with an HTTP header and the file Root()/NAME, then ends the connection with
// close_notify (one connection at a time; its session cache lets a second connection resume). Its
// certificate is issued by a test CA (CaFile()) for 127.0.0.1 and localhost. More servers with the same
// files: one with an expired certificate from the same CA, one that speaks TLS 1.0 and 1.1 only, one
// whose certificate comes from an intermediate CA, one whose certificate names the host in its CN only,
// one that offers a single TLS 1.2 suite without forward secrecy, one that asks for a renegotiation
// under another certificate in the middle of its answer. Where the servers are not available, Available() is
// false and Reason() says why, so the test can skip.
#pragma once

#include <string>

namespace quarvel::test {

class TlsTestServer {
 public:
  // Never throws.
  TlsTestServer();
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  bool Available() const { return reason_.empty(); }
  const std::string& Reason() const { return reason_; }
  int Port() const { return port_; }
  int ExpiredPort() const { return expiredPort_; }  // the same files, an expired certificate
  int OldProtocolPort() const { return oldPort_; }  // TLS 1.1 at most
  // A certificate for the same names from an intermediate CA (signed by the test CA) that the server
  // sends along.
  int IntermediatePort() const { return chainedPort_; }
  // CN=localhost signed by the test CA, without subjectAltName.
  int CnOnlyPort() const { return cnOnlyPort_; }
  // TLS 1.2 with AES128-SHA only (RSA key exchange: no forward secrecy).
  int WeakCipherPort() const { return weakCipherPort_; }
  // TLS 1.2; sends half the body, asks for a renegotiation under the self-signed certificate, and sends
  // the rest once it has completed.
  int RenegotiatingPort() const { return renegotiatingPort_; }
  const std::string& CaFile() const { return caFile_; }
  const std::string& Pin() const { return pin_; }  // SHA-256 of the certificate's DER, lowercase hex
  // Writes a file (a plain name) for the server to serve.
  void PutFile(const std::string& name, const std::string& bytes) const;

 private:
  std::string reason_;
  int port_ = 0;
  int expiredPort_ = 0;
  int oldPort_ = 0;
  int chainedPort_ = 0;
  int cnOnlyPort_ = 0;
  int weakCipherPort_ = 0;
  int renegotiatingPort_ = 0;
  std::string caFile_;
  std::string pin_;
  std::string root_;
};

}  // namespace quarvel::test
