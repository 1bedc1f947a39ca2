// Real FTP servers for integration tests, started by the test itself on loopback: Debian's vsftpd and
// pyftpdlib (run by Debian's Python), in clear or over TLS. Each serves a fresh temporary directory,
// read-only, to anonymous users. Where a server cannot run (not installed, or Windows, whose backend starts
// none), Available() is false and Reason() says why, so the test can skip.
#pragma once

#include <memory>
#include <string>

namespace quarvel::test {

enum class RealFtpServerKind {
  // vsftpd: anonymous login answered 230 at "USER" (no password asked), FEAT as one multi-line reply.
  Vsftpd,
  // pyftpdlib: anonymous login with "USER" 331 and "PASS" 230 (any password); a multi-line FEAT that
  // includes MLST with a fact list; other user names are refused at "PASS" with 530.
  Pyftpdlib,
  // A minimal explicit-TLS server on Python's ssl module ("USER" 331, "PASS" 230, "PASV", "RETR",
  // "CCC" ending the control connection's TLS with close_notify both ways). The data connection of a
  // file whose name starts with "cut" ends without close_notify once the bytes are sent (then "226").
  // Needs RealFtpTls::Explicit.
  MiniFtps,
};

enum class RealFtpTls {
  None,
  Explicit,  // "AUTH TLS" required before the login; data connections protected ("PROT P")
  Implicit,  // TLS from the first byte (vsftpd only)
};

struct RealFtpServerOptions {
  RealFtpTls tls = RealFtpTls::None;
  // The server's certificate and key (PEM), required with TLS.
  std::string certFile;
  std::string keyFile;
  // vsftpd: a data connection must resume the control connection's TLS session (its default).
  bool requireSessionReuse = true;
};

class RealFtpServer {
 public:
  // Starts the server and waits (bounded, a few seconds) until its port accepts connections. Never
  // throws: a failure leaves Available() false.
  explicit RealFtpServer(RealFtpServerKind kind, RealFtpServerOptions options = {});
  // Ends the server by its process id (and the session processes it started) and removes its directory.
  ~RealFtpServer();
  RealFtpServer(const RealFtpServer&) = delete;
  RealFtpServer& operator=(const RealFtpServer&) = delete;

  bool Available() const;
  const std::string& Reason() const;  // why it is not available
  RealFtpServerKind Kind() const;
  std::string Name() const;  // "vsftpd", "pyftpdlib" or "mini-ftps"
  std::string Host() const;  // "127.0.0.1"
  int Port() const;          // the control port
  // The directory served as "/" (empty when not available).
  const std::string& Root() const;
  // Writes a file (relative to Root(); parent directories are created) for the server to serve.
  void PutFile(const std::string& relativePath, const std::string& bytes) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarvel::test
