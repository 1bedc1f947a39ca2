// The TLS client engine: the system's own TLS stack behind one small, buffer-in/buffer-out interface
// (backends: TlsEngine_posix.cpp with OpenSSL, TlsEngine_win32.cpp with SChannel through SSPI). An engine
// never touches a socket: the I/O handler moves the bytes and owns every wait, deadline and cancel, so
// time-outs, aborts and Close() from another thread behave exactly as on a clear-text connection.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/rtl/Exception.h"

namespace net {

// A TLS failure: handshake refused or cut off, a record that does not decrypt, a peer that ends the
// stream without close_notify. The message names the reason.
RTL_DECLARE_EXCEPTION(ETlsError, rtl::Exception);
// The peer's certificate was not accepted. The message names the reason: "untrusted issuer",
// "name mismatch", "expired", "pin mismatch" (and the system's own text where it has one).
RTL_DECLARE_EXCEPTION(ETlsVerifyError, ETlsError);

// How a client checks its peer. TLS 1.2 is the lowest version ever offered, and with it only suites with
// forward secrecy and authenticated encryption (ECDHE with AES-GCM or ChaCha20-Poly1305); TLS 1.3 as the
// system has it. The peer's name is looked for in the certificate's subjectAltName only, never in the
// subject's CN. A renegotiation that the server asks for is refused (the connection then fails).
struct TlsClientConfig {
  // Check the chain against the system's trust store (plus CAFile) and the name against the host.
  bool verifyPeer = true;
  // Additional trusted CA certificates (PEM file); empty: only the system's store.
  std::string caFile;
  // SHA-256 of the server certificate's DER encoding, as hex (colons and case allowed). When set, a
  // certificate with this fingerprint is accepted whatever its chain, name and validity dates, and any
  // other refused: a renewed certificate (even for the same key) has another fingerprint.
  std::string pinSha256;
};

// Normalises a pin as given by a user: hex digits with optional colons, any case. Returns 64 lowercase
// hex digits; raises ETlsError "Invalid SHA-256 pin" for anything else.
std::string NormalizePinSha256(const std::string& text);

// The name a certificate is checked against (and SNI carries) for `host`: an absolute name's trailing dot
// dropped ("localhost." is "localhost"); anything else unchanged.
std::string CertificateHostName(const std::string& host);

// What one finished handshake negotiated, for traces ("TLSv1.3", "TLS_AES_256_GCM_SHA384").
struct TlsSessionInfo {
  std::string protocol;
  std::string cipher;
  bool resumed = false;  // the handshake resumed an earlier session
};

class TlsEngine;

// The shared state of one connection's TLS: configuration, system credentials and the session cache.
// A data connection's engine comes from the control connection's context so that it can resume the
// control connection's session (servers may require that).
class TlsContext {
 public:
  virtual ~TlsContext() = default;
  // A new client engine for one connection to `host` (the name checked against the certificate and
  // sent as SNI when it is a name; an IP address is checked against the certificate's IP entries).
  // `resumeLastSession`: offer the session of the last connection of this context that completed a
  // handshake (the control connection), so the server can resume it.
  virtual std::unique_ptr<TlsEngine> NewEngine(const std::string& host, bool resumeLastSession) = 0;
  virtual const TlsClientConfig& Config() const = 0;
};

// Raises ETlsError when the system's TLS stack cannot be set up (or the CA file cannot be read).
std::shared_ptr<TlsContext> CreateTlsContext(const TlsClientConfig& config);

// One TLS client connection, driven by the handler:
//   out = bytes to send to the peer now (always send all of them, even when a call raises: it may be
//         an alert); in = bytes received from the peer, consumed from the front as far as used.
class TlsEngine {
 public:
  virtual ~TlsEngine() = default;

  // One handshake step. Returns true once the handshake is complete and the peer verified (then `in`
  // may still hold application records). Returns false when it needs more bytes from the peer. Raises
  // ETlsError / ETlsVerifyError on failure.
  virtual bool Handshake(std::string& in, std::string& out) = 0;

  // Encrypts application data into records appended to `out`. Returns how many of the `count` bytes it
  // took: all of them, unless the engine must first read from the peer (a handshake message the peer
  // started is in flight); then send `out`, receive, pass the bytes to Decrypt and offer the rest again.
  virtual size_t Encrypt(const char* data, size_t count, std::string& out) = 0;

  enum class DecryptResult {
    Data,      // zero or more plaintext bytes were appended; more may follow
    NeedMore,  // nothing usable yet: receive more bytes
    Closed     // the peer sent close_notify (the end of the stream)
  };
  // Decrypts what `in` holds (appending plaintext to `plain`); post-handshake messages (session
  // tickets, key updates) are handled here and may append to `out`. Raises ETlsError on a bad record.
  virtual DecryptResult Decrypt(std::string& in, std::string& plain, std::string& out) = 0;

  // Appends this side's close_notify to `out`.
  virtual void Shutdown(std::string& out) = 0;

  // Valid after the handshake.
  virtual TlsSessionInfo Info() const = 0;
};

}  // namespace net
