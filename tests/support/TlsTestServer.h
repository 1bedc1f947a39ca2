// A TLS server on loopback for the TLS engine tests: openssl s_server -WWW, which answers
// "GET /NAME HTTP/1.0" with an HTTP header and the file Root()/NAME, then ends the connection with
// close_notify (one connection at a time; its session cache lets a second connection resume). Its
// certificate is issued by a test CA (CaFile()) for 127.0.0.1 and localhost; a second server uses an
// expired certificate from the same CA, a third speaks TLS 1.0 and 1.1 only. Where the servers are not
// available, Available() is false and Reason() says why, so the test can skip.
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
  const std::string& CaFile() const { return caFile_; }
  const std::string& Pin() const { return pin_; }  // SHA-256 of the certificate's DER, lowercase hex
  // Writes a file (a plain name) for the server to serve.
  void PutFile(const std::string& name, const std::string& bytes) const;

 private:
  std::string reason_;
  int port_ = 0;
  int expiredPort_ = 0;
  int oldPort_ = 0;
  std::string caFile_;
  std::string pin_;
  std::string root_;
};

// True when the process runs under Wine (whose SChannel differs from Windows': see the tests).
bool RunningUnderWine();

}  // namespace quarvel::test
