// The TLS I/O handler: a TIdSSLIOHandlerSocketBase that speaks TLS through the system's own stack
// (net::TlsEngine). The socket I/O, deadlines and cancel stay those of TIdIOHandlerSocket; only the bytes
// in between are encrypted.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
  // A clone (a data connection): the name its certificate is checked against is the control
  // connection's host, not the address it connects to; and an end without close_notify is a
  // truncated transfer.
  std::string peerName_;
  bool requireCloseNotify_ = false;
  std::unique_ptr<net::TlsEngine> engine_;
  net::TlsSessionInfo info_;
  // Held by the owner thread for each engine call with its socket I/O, so that a Close() from
  // another thread (which only shuts the socket down) never touches the engine.
  std::mutex ioMutex_;
  std::atomic<bool> tlsUp_{false};  // handshake done and not left (CCC) or closed
  std::string cipherIn_;            // received, not yet decrypted
  std::string cipherOut_;           // produced by the engine, to send
  std::string plainIn_;             // decrypted, not yet handed to the buffer
  std::vector<char> rawScratch_;    // one socket read

  // One raw read into cipherIn_; false when the deadline passed; `ended` as ReceiveRaw.
  bool ReceiveCipher(net::Deadline deadline, bool& ended);
  void SendRaw(const std::string& bytes);
  // Reads until the peer's close_notify (leaving TLS with CCC), bounded by ReadTimeout.
  void AwaitPeerCloseNotify();
};
