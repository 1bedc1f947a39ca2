// The TLS I/O handler: the socket handler's waits and cancel around a buffer-in/buffer-out TLS engine.
#include "platform/net/IdSSLIOHandlerSocketTLS.h"

#include <utility>

TIdSSLIOHandlerSocketTLS::TIdSSLIOHandlerSocketTLS(TComponent* AOwner) : TIdSSLIOHandlerSocketBase(AOwner) {}

TIdSSLIOHandlerSocketTLS::~TIdSSLIOHandlerSocketTLS() { Close(); }

void TIdSSLIOHandlerSocketTLS::SetVerifyPeer(bool v) {
  config_.verifyPeer = v;
  context_.reset();
}

void TIdSSLIOHandlerSocketTLS::SetCAFile(const std::string& v) {
  config_.caFile = v;
  context_.reset();
}

void TIdSSLIOHandlerSocketTLS::SetPinSha256(const std::string& v) {
  config_.pinSha256 = v.empty() ? std::string() : net::NormalizePinSha256(v);
  context_.reset();
}

void TIdSSLIOHandlerSocketTLS::Open() {
  tlsUp_ = false;
  engine_.reset();
  cipherIn_.clear();
  TIdSSLIOHandlerSocketBase::Open();
  if (IsPeer()) StartSSL();
}

void TIdSSLIOHandlerSocketTLS::Close() {
  // close_notify only when no other thread is inside a read or write: from another thread Close() is
  // a cancel, and the socket may be used by one thread at a time.
  std::unique_lock<std::mutex> io(ioMutex_, std::try_to_lock);
  if (io.owns_lock() && tlsUp_.exchange(false) && Opened()) {
    try {
      cipherOut_.clear();
      engine_->Shutdown(cipherOut_);
      SendRaw(cipherOut_);
    } catch (const std::exception&) {
      // Best effort: a peer that is gone already needs no goodbye.
    }
  }
  tlsUp_ = false;
  TIdSSLIOHandlerSocketBase::Close();
}

bool TIdSSLIOHandlerSocketTLS::ReceiveCipher(net::Deadline deadline, bool& ended) {
  const size_t piece = static_cast<size_t>(RecvBufferSize() > 0 ? RecvBufferSize() : IdDefaultBufferSize);
  if (rawScratch_.size() != piece) rawScratch_.assign(piece, 0);
  const size_t got = ReceiveRaw(rawScratch_.data(), piece, deadline, ended);
  cipherIn_.append(rawScratch_.data(), got);
  return got > 0;
}

void TIdSSLIOHandlerSocketTLS::SendRaw(const std::string& bytes) {
  if (!bytes.empty()) TIdSSLIOHandlerSocketBase::WriteDirect(bytes.data(), bytes.size());
}

void TIdSSLIOHandlerSocketTLS::StartSSL() {
  std::unique_lock<std::mutex> io(ioMutex_);
  // Every failure closes the connection: nothing more may go over it in clear.
  auto fail = [this, &io](const std::string& message) {
    io.unlock();
    TIdSSLIOHandlerSocketBase::Close();
    throw net::ETlsError(message);
  };
  if (!Opened()) fail("TLS handshake failed: the connection is not open");
  std::unique_ptr<net::TlsEngine> engine;
  try {
    if (!context_) context_ = net::CreateTlsContext(config_);
    engine = context_->NewEngine(peerName_.empty() ? Host() : peerName_, resumeFromContext_);
  } catch (const net::ETlsError& e) {
    fail(e.Message());
  }
  // Bytes that came in clear after the reply that started TLS are not trusted as data: they go to the
  // handshake (which then fails unless they really are the server's handshake).
  cipherIn_ = ReceiveBufferContents();
  ClearReceiveBuffer();
  const net::Deadline whole = SettingDeadline(ConnectTimeout());
  for (;;) {
    cipherOut_.clear();
    bool done = false;
    try {
      done = engine->Handshake(cipherIn_, cipherOut_);
    } catch (const net::ETlsError&) {
      try {
        SendRaw(cipherOut_);  // the alert that tells the server why
      } catch (const std::exception&) {
      }
      io.unlock();
      TIdSSLIOHandlerSocketBase::Close();
      throw;
    }
    try {
      SendRaw(cipherOut_);
    } catch (const std::exception&) {
      fail("TLS handshake failed: the connection was lost");
    }
    if (done) break;
    bool ended = false;
    bool got = false;
    try {
      got = ReceiveCipher(SettingDeadline(ReadTimeout()).Sooner(whole), ended);
    } catch (const EIdClosedSocket&) {
      ended = true;
    } catch (const EIdSocketError& e) {
      fail("TLS handshake failed: " + e.Message());
    }
    if (ended) fail("TLS handshake failed: the connection was closed during the handshake");
    if (!got) fail("TLS handshake failed: timed out waiting for the server");
  }
  engine_ = std::move(engine);
  info_ = engine_->Info();
  tlsUp_ = true;
  TIdSSLIOHandlerSocketBase::SetPassThrough(false);
  io.unlock();
  if (OnTLSNegotiated) OnTLSNegotiated(this, info_);
}

size_t TIdSSLIOHandlerSocketTLS::ReadFromSource(net::Deadline deadline) {
  if (!tlsUp_) return TIdSSLIOHandlerSocketBase::ReadFromSource(deadline);
  std::lock_guard<std::mutex> io(ioMutex_);
  for (;;) {
    plainIn_.clear();
    cipherOut_.clear();
    net::TlsEngine::DecryptResult result;
    try {
      result = engine_->Decrypt(cipherIn_, plainIn_, cipherOut_);
    } catch (const net::ETlsError&) {
      cipherIn_.clear();
      throw;
    }
    SendRaw(cipherOut_);
    if (!plainIn_.empty()) {
      AppendReceived(plainIn_.data(), plainIn_.size());
      return plainIn_.size();
    }
    if (result == net::TlsEngine::DecryptResult::Closed) {
      peerClosed_ = true;
      return 0;
    }
    bool ended = false;
    const bool got = ReceiveCipher(deadline, ended);
    if (ended) {
      // An end without close_notify cannot be told from a cut made by someone in between: on a data
      // connection the file would be taken as complete when it is not.
      if (requireCloseNotify_ && Opened()) {
        throw net::ETlsError("TLS connection cut off: the server closed it without close_notify");
      }
      peerClosed_ = true;
      return 0;
    }
    if (!got) return 0;
  }
}

void TIdSSLIOHandlerSocketTLS::WriteDirect(const void* data, size_t count) {
  if (!tlsUp_) {
    TIdSSLIOHandlerSocketBase::WriteDirect(data, count);
    return;
  }
  std::lock_guard<std::mutex> io(ioMutex_);
  const char* bytes = static_cast<const char*>(data);
  for (;;) {
    cipherOut_.clear();
    const size_t taken = engine_->Encrypt(bytes, count, cipherOut_);
    SendRaw(cipherOut_);
    bytes += taken;
    count -= taken;
    if (count == 0) return;
    // The engine waits for a handshake message of the peer before it can write on: read it. Application
    // data that comes along is kept for the next read.
    bool ended = false;
    const bool got = ReceiveCipher(SettingDeadline(ReadTimeout()), ended);
    if (ended) throw net::ETlsError("TLS write failed: the server closed the connection");
    if (!got) throw net::ETlsError("TLS write failed: timed out waiting for the server");
    plainIn_.clear();
    cipherOut_.clear();
    const net::TlsEngine::DecryptResult result = engine_->Decrypt(cipherIn_, plainIn_, cipherOut_);
    SendRaw(cipherOut_);
    if (!plainIn_.empty()) AppendReceived(plainIn_.data(), plainIn_.size());
    if (result == net::TlsEngine::DecryptResult::Closed) {
      peerClosed_ = true;
      throw net::ETlsError("TLS write failed: the server ended the TLS session (close_notify)");
    }
  }
}

bool TIdSSLIOHandlerSocketTLS::WaitReadable(int timeoutMs) {
  if (!tlsUp_) return TIdSSLIOHandlerSocketBase::WaitReadable(timeoutMs);
  if (!Opened()) throw EIdConnClosedGracefully();
  // Readable means application data or the end: records that carry only session tickets do not count.
  const net::Deadline deadline = WaitDeadline(timeoutMs);
  try {
    return ReadFromSource(deadline) > 0 || peerClosed_;
  } catch (const EIdClosedSocket&) {
    throw EIdConnClosedGracefully();
  }
}

void TIdSSLIOHandlerSocketTLS::AwaitPeerCloseNotify() {
  const net::Deadline deadline = SettingDeadline(ReadTimeout());
  for (;;) {
    plainIn_.clear();
    cipherOut_.clear();
    const auto result = engine_->Decrypt(cipherIn_, plainIn_, cipherOut_);
    if (!plainIn_.empty()) AppendReceived(plainIn_.data(), plainIn_.size());
    if (result == net::TlsEngine::DecryptResult::Closed) return;
    bool ended = false;
    if (!ReceiveCipher(deadline, ended)) return;  // timed out or closed: clear text from here anyway
  }
}

void TIdSSLIOHandlerSocketTLS::SetPassThrough(bool v) {
  if (v && tlsUp_) {
    // Leaving TLS on a connection that stays open (CCC): both sides end the TLS with close_notify,
    // then speak in clear; the peer's close_notify is read so that no TLS bytes are taken for text.
    std::lock_guard<std::mutex> io(ioMutex_);
    tlsUp_ = false;
    cipherOut_.clear();
    engine_->Shutdown(cipherOut_);
    SendRaw(cipherOut_);
    AwaitPeerCloseNotify();
    cipherIn_.clear();
  }
  TIdSSLIOHandlerSocketBase::SetPassThrough(v);
}

std::unique_ptr<TIdSSLIOHandlerSocketBase> TIdSSLIOHandlerSocketTLS::Clone(TComponent* AOwner) const {
  // The context holds the control connection's session by the time a data connection starts: the
  // control connection has read a reply since its handshake, and a TLS 1.3 server's session tickets
  // come before that reply.
  auto clone = std::make_unique<TIdSSLIOHandlerSocketTLS>(AOwner);
  clone->config_ = config_;
  clone->context_ = context_;
  clone->resumeFromContext_ = true;
  clone->peerName_ = peerName_.empty() ? Host() : peerName_;
  clone->requireCloseNotify_ = true;
  clone->OnTLSNegotiated = OnTLSNegotiated;
  return clone;
}
