// The TLS I/O handler: a TIdSSLIOHandlerSocketBase that speaks TLS through the system's own stack
// (net::TlsEngine). The socket I/O, deadlines and cancel stay those of TIdIOHandlerSocket; only the bytes
// in between are encrypted.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/net/IdIOHandlerSocket.h"
#include "platform/net/TlsEngine.h"

// Reports a finished handshake (protocol, cipher, resumed) for traces.
using TIdTLSNegotiatedEvent = std::function<void(TObject* ASender, const net::TlsSessionInfo& AInfo)>;

class TIdSSLIOHandlerSocketTLS : public TIdSSLIOHandlerSocketBase {
 public:
  explicit TIdSSLIOHandlerSocketTLS(TComponent* AOwner = nullptr);
  ~TIdSSLIOHandlerSocketTLS() override;
  std::string ClassName() const override { return "TIdSSLIOHandlerSocketTLS"; }

  // Peer checks (take effect at the next handshake of this handler and of its clones).
  bool VerifyPeer() const { return config_.verifyPeer; }
  void SetVerifyPeer(bool v);
  const std::string& CAFile() const { return config_.caFile; }
  void SetCAFile(const std::string& v);
  // SHA-256 of the server certificate (hex, colons allowed); raises net::ETlsError when malformed.
  const std::string& PinSha256() const { return config_.pinSha256; }
  void SetPinSha256(const std::string& v);

  TIdTLSNegotiatedEvent OnTLSNegotiated;

  // Connects; with IsPeer() (implicit TLS) performs the handshake before returning.
  void Open() override;
  void Close() override;
  bool WaitReadable(int timeoutMs) override;
  // Performs the handshake on the open connection (each wait bounded by ReadTimeout / ConnectTimeout);
  // on failure the connection is closed and net::ETlsError / net::ETlsVerifyError raised.
  void StartSSL() override;
  // Leaving TLS (CCC) sends close_notify first.
  void SetPassThrough(bool v) override;
  // For a data connection: shares the configuration and the session cache, so its handshake offers
  // the control connection's session.
  std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone(TComponent* AOwner) const override;

  // Valid after a handshake.
  const net::TlsSessionInfo& SessionInfo() const { return info_; }

 protected:
  size_t ReadFromSource(net::Deadline deadline) override;
  void WriteDirect(const void* data, size_t count) override;

 private:
  net::TlsClientConfig config_;
  std::shared_ptr<net::TlsContext> context_;  // created at the first handshake; shared with clones
  bool resumeFromContext_ = false;            // a clone: offer the control connection's session
  std::unique_ptr<net::TlsEngine> engine_;
  net::TlsSessionInfo info_;
  std::string cipherIn_;   // received, not yet decrypted
  std::string cipherOut_;  // produced by the engine, to send
  std::string plainIn_;    // decrypted, not yet handed to the buffer
};
