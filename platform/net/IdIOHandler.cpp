// I/O handlers: the line and stream logic shared by every handler, and the TCP socket handler.
#include "platform/net/IdIOHandler.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "platform/rtl/SysUtils.h"

namespace {

// A handler's time-out setting as a wait for the socket layer: 0 or negative means no limit.
int WaitFromSetting(int settingMs) { return settingMs > 0 ? settingMs : -1; }

}  // namespace

// ---------------------------------------------------------------------------------------------------
// TIdIOHandler

TIdIOHandler::TIdIOHandler(TComponent* AOwner) : TIdComponent(AOwner) {}
TIdIOHandler::~TIdIOHandler() = default;

void TIdIOHandler::AppendReceived(const char* data, size_t count) {
  // Compact only when the consumed prefix is at least half the buffer, so each byte is moved a
  // bounded number of times however small the pieces are.
  if (bufferStart_ > 0 && bufferStart_ >= buffer_.size() / 2) {
    buffer_.erase(0, bufferStart_);
    bufferStart_ = 0;
  }
  buffer_.append(data, count);
}

void TIdIOHandler::ClearReceiveBuffer() {
  buffer_.clear();
  bufferStart_ = 0;
  searchedUpTo_ = 0;
}

void TIdIOHandler::Consume(size_t count) {
  bufferStart_ += count;
  // The searched bytes that remain hold no terminator (the search stops at the first one).
  searchedUpTo_ = searchedUpTo_ > count ? searchedUpTo_ - count : 0;
  if (bufferStart_ >= buffer_.size()) ClearReceiveBuffer();
}

std::string TIdIOHandler::ReceiveBufferContents() const { return buffer_.substr(bufferStart_); }

size_t TIdIOHandler::ReceiveBufferSize() const { return buffer_.size() - bufferStart_; }

bool TIdIOHandler::Connected() {
  if (Opened() && !peerClosed_) {
    try {
      ReadFromSource(0);
    } catch (const EIdClosedSocket&) {
      // Closed from another thread between the test and the read: simply not connected any more.
    }
  }
  if (peerClosed_ && Opened()) {
    Close();
    ReportStatus(hsDisconnected);
  }
  return (Opened() && !peerClosed_) || ReceiveBufferSize() > 0;
}

void TIdIOHandler::CheckForDisconnect(bool raiseIfDisconnected, bool ignoreBuffer) {
  if (peerClosed_ && Opened()) {
    Close();
    ReportStatus(hsDisconnected);
  }
  if (raiseIfDisconnected && !Opened() && (ignoreBuffer || ReceiveBufferSize() == 0)) {
    throw EIdConnClosedGracefully();
  }
}

void TIdIOHandler::WriteLine(const std::string& text) { Write(text + "\r\n"); }

void TIdIOHandler::Write(const std::string& bytes) {
  CheckForDisconnect(true, true);
  if (!bytes.empty()) WriteDirect(bytes.data(), bytes.size());
}

std::string TIdIOHandler::OverLongLine(size_t maxLineLength) {
  if (maxLineAction_ == maException) throw EIdReadLnMaxLineLengthExceeded();
  std::string line = buffer_.substr(bufferStart_, maxLineLength);
  Consume(maxLineLength);
  return line;
}

std::string TIdIOHandler::ReadLine(char terminator, int timeoutMs, int maxLineLength) {
  readLnTimedOut_ = false;
  const size_t limit = static_cast<size_t>(maxLineLength < 0 ? std::max(maxLineLength_, 0) : maxLineLength);
  int wait = timeoutMs;
  if (timeoutMs == IdTimeoutDefault) {
    wait = WaitFromSetting(readTimeout_);
  } else if (timeoutMs == IdTimeoutInfinite) {
    wait = -1;
  }
  if (terminator != searchedFor_) {
    searchedFor_ = terminator;
    searchedUpTo_ = 0;
  }
  for (;;) {
    const size_t available = ReceiveBufferSize();
    if (searchedUpTo_ < available) {
      const char* start = buffer_.data() + bufferStart_;
      const void* hit = std::memchr(start + searchedUpTo_, terminator, available - searchedUpTo_);
      if (hit != nullptr) {
        const size_t lineLength = static_cast<size_t>(static_cast<const char*>(hit) - start);
        searchedUpTo_ = lineLength;  // an over-long line stays buffered and is met again next time
        if (lineLength > limit) return OverLongLine(limit);
        std::string line(start, lineLength);
        if (terminator == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
        Consume(lineLength + 1);
        return line;
      }
      searchedUpTo_ = available;
    }
    if (available > limit) return OverLongLine(limit);
    if (peerClosed_ || !Opened()) {
      CheckForDisconnect(true, true);
      throw EIdConnClosedGracefully();  // not reached unless the close is still in progress
    }
    size_t got = 0;
    try {
      got = ReadFromSource(wait);
    } catch (const EIdClosedSocket&) {
      // Close() from another thread came between the test above and the read.
      throw EIdConnClosedGracefully();
    }
    if (got == 0 && !peerClosed_) {
      readLnTimedOut_ = true;
      return std::string();
    }
  }
}

std::string TIdIOHandler::ReadNonEmptyLine(int maxAttempts) {
  for (int attempt = 0; attempt < maxAttempts; ++attempt) {
    std::string line = rtl::Trim(ReadLine());
    if (!line.empty()) return line;
  }
  return std::string();
}

void TIdIOHandler::MoveBufferedInto(rtl::TStream& dest, size_t maxCount, int64_t& total) {
  const size_t count = std::min(maxCount, ReceiveBufferSize());
  if (count == 0) return;
  dest.WriteBuffer(buffer_.data() + bufferStart_, count);
  Consume(count);
  total += static_cast<int64_t>(count);
  DoWork(wmRead, total);
}

void TIdIOHandler::ReadStream(rtl::TStream& dest) {
  const size_t piece = static_cast<size_t>(recvBufferSize_ > 0 ? recvBufferSize_ : IdDefaultBufferSize);
  const int wait = WaitFromSetting(readTimeout_);
  int64_t total = 0;
  BeginWork(wmRead, 0);
  std::exception_ptr failure;
  bool streamFailed = false;
  try {
    MoveBufferedInto(dest, ReceiveBufferSize(), total);
    // Closed locally (Close() from a work handler or another thread) ends the read like a peer close.
    while (!peerClosed_ && Opened()) {
      size_t got = 0;
      try {
        got = ReadFromSource(wait);
      } catch (const EIdClosedSocket&) {
        break;
      }
      if (got == 0 && !peerClosed_) throw EIdReadTimeout();
      while (ReceiveBufferSize() >= piece) MoveBufferedInto(dest, piece, total);
    }
    MoveBufferedInto(dest, ReceiveBufferSize(), total);  // the last piece
  } catch (const rtl::EStreamError&) {
    failure = std::current_exception();
    streamFailed = true;
  } catch (...) {
    failure = std::current_exception();
  }
  // Bytes that arrived before a connection failure still reach the stream; after a write failure the
  // medium takes no more, so the rest is dropped. A failure during this clean-up replaces the first.
  if (failure && !streamFailed) {
    try {
      MoveBufferedInto(dest, ReceiveBufferSize(), total);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  ClearReceiveBuffer();
  try {
    const int64_t position = dest.Position();
    if (dest.Size() > position) dest.SetSize(position);
  } catch (...) {
    failure = std::current_exception();
  }
  EndWork(wmRead);
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------------------------------
// TIdIOHandlerSocket

// Registers the calling thread as a user of the socket for the duration of one socket call, so that a
// concurrent Close() only shuts the socket down and the descriptor is closed after the call.
class TIdIOHandlerSocket::SocketUse {
 public:
  // `listener`: the listening socket is used; otherwise the connection. Raises when it is not open.
  SocketUse(TIdIOHandlerSocket& h, bool listener) : h_(h) {
    std::lock_guard<std::mutex> lock(h_.socketMutex_);
    if (listener ? !h_.listening_ : !h_.open_) {
      if (!h_.everOpened_ && !listener) throw EIdException("Not Connected");
      throw EIdClosedSocket();
    }
    ++h_.users_;
  }
  ~SocketUse() {
    std::lock_guard<std::mutex> lock(h_.socketMutex_);
    if (--h_.users_ == 0) {
      if (h_.closeSocketDeferred_) h_.socket_.Close();
      if (h_.closeListenerDeferred_) h_.listener_.Close();
      h_.closeSocketDeferred_ = false;
      h_.closeListenerDeferred_ = false;
    }
  }
  SocketUse(const SocketUse&) = delete;
  SocketUse& operator=(const SocketUse&) = delete;

 private:
  TIdIOHandlerSocket& h_;
};

TIdIOHandlerSocket::TIdIOHandlerSocket(TComponent* AOwner) : TIdIOHandler(AOwner) {}

TIdIOHandlerSocket::~TIdIOHandlerSocket() { Close(); }

void TIdIOHandlerSocket::CloseLocked(net::Socket& s, bool& deferred) {
  if (!s.IsOpen()) return;
  if (users_ > 0) {
    s.Shutdown();  // wakes the user; it closes the descriptor when it leaves the call
    deferred = true;
  } else {
    s.Close();
  }
}

void TIdIOHandlerSocket::Close() {
  std::lock_guard<std::mutex> lock(socketMutex_);
  open_ = false;
  listening_ = false;
  CloseLocked(socket_, closeSocketDeferred_);
  CloseLocked(listener_, closeListenerDeferred_);
}

bool TIdIOHandlerSocket::Opened() const { return open_; }

void TIdIOHandlerSocket::Open() {
  if (Opened()) throw EIdAlreadyConnected();
  if (Host().empty()) throw EIdHostRequired();
  if (Port() == 0) throw EIdPortRequired();
  if (Port() < 0 || Port() > 65535) throw EIdSocketError(10049);
  ClearReceiveBuffer();
  peerClosed_ = false;
  readLnTimedOut_ = false;
  std::string ip = Host();
  if (!net::Socket::IsIPAddress(ip, ipVersion_)) {
    ReportStatus(hsResolving, Host());
    ip = net::Socket::Resolve(Host(), ipVersion_).front();
  }
  ReportStatus(hsConnecting, ip);
  if (OnBeforeBind) OnBeforeBind(this);
  net::Socket s;
  s.Connect(ip, static_cast<uint16_t>(Port()), ipVersion_, ConnectTimeout(), boundIP_,
            static_cast<uint16_t>(std::clamp(boundPort_, 0, 65535)));
  if (OnAfterBind) OnAfterBind(this);
  s.SetKeepAlive(IdKeepAliveIdleSeconds);
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    socket_ = std::move(s);
    everOpened_ = true;
    open_ = true;
  }
  ReportStatus(hsConnected);
}

bool TIdIOHandlerSocket::WaitReadable(int timeoutMs) {
  if (!Opened()) throw EIdConnClosedGracefully();
  try {
    SocketUse use(*this, false);
    return socket_.WaitReadable(timeoutMs);
  } catch (const EIdClosedSocket&) {
    throw EIdConnClosedGracefully();
  } catch (const EIdSocketError&) {
    if (!Opened()) return true;  // closed meanwhile: a read now reports the end
    throw;
  }
}

size_t TIdIOHandlerSocket::ReadFromSource(int timeoutMs) {
  SocketUse use(*this, false);
  const size_t piece = static_cast<size_t>(RecvBufferSize() > 0 ? RecvBufferSize() : IdDefaultBufferSize);
  if (scratch_.size() != piece) scratch_.assign(piece, 0);
  size_t got = 0;
  try {
    if (!socket_.WaitReadable(timeoutMs)) return 0;
    got = socket_.Receive(scratch_.data(), piece);
  } catch (const EIdSocketError&) {
    // A socket shut down by Close() on another thread may report an error instead of the end.
    if (Opened()) throw;
  }
  if (got == 0) {
    peerClosed_ = true;
    return 0;
  }
  AppendReceived(scratch_.data(), got);
  return got;
}

void TIdIOHandlerSocket::WriteDirect(const void* data, size_t count) {
  SocketUse use(*this, false);
  const char* p = static_cast<const char*>(data);
  size_t sent = 0;
  try {
    while (sent < count) sent += socket_.Send(p + sent, count - sent);
  } catch (const EIdSocketError&) {
    if (!Opened()) throw EIdClosedSocket();  // closed from another thread while sending
    throw;
  }
}

void TIdIOHandlerSocket::Listen() {
  net::Socket s;
  // True when bound; false when the port is taken (or not allowed), as the range search needs.
  auto tryBind = [&](int port) {
    if (port < 0 || port > 65535) return false;
    try {
      s.Bind(boundIP_, static_cast<uint16_t>(port), ipVersion_);
      return true;
    } catch (const EIdSocketError& e) {
      if (e.LastError() == 10048 || e.LastError() == 10013) return false;
      throw;
    }
  };
  if (OnBeforeBind) OnBeforeBind(this);
  if (boundPort_ != 0) {
    if (!tryBind(boundPort_)) throw EIdCouldNotBindSocket();
  } else if (boundPortMin_ != 0 && boundPortMax_ != 0) {
    if (boundPortMin_ > boundPortMax_) {
      throw EIdInvalidPortRange(rtl::Format("Invalid Port Range (%d - %d)", boundPortMin_, boundPortMax_));
    }
    bool bound = false;
    for (int port = boundPortMax_; port >= boundPortMin_ && !bound; --port) bound = tryBind(port);
    if (!bound) {
      throw EIdCanNotBindPortInRange(
          rtl::Format("Can not bind in port range (%d - %d)", boundPortMin_, boundPortMax_));
    }
  } else if (!tryBind(0)) {
    throw EIdCouldNotBindSocket();
  }
  if (OnAfterBind) OnAfterBind(this);
  s.Listen(15);
  std::lock_guard<std::mutex> lock(socketMutex_);
  CloseLocked(listener_, closeListenerDeferred_);
  listener_ = std::move(s);
  listenIP_ = listener_.LocalIP();
  listenPort_ = listener_.LocalPort();
  listening_ = true;
}

bool TIdIOHandlerSocket::AcceptOne(int timeoutMs,
                                   const std::function<bool(const std::string& peerIP)>& acceptPeer,
                                   const std::function<bool()>& keepWaiting) {
  using Clock = std::chrono::steady_clock;
  const bool limited = timeoutMs > 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
  if (!listening_) throw EIdNotConnected();
  for (;;) {
    int round = 1000;
    if (limited) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      round = static_cast<int>(std::clamp<decltype(left)>(left, 0, 1000));
    }
    net::Socket accepted;
    try {
      SocketUse use(*this, true);
      // A connection that is already waiting is taken before keepWaiting is asked: a server may
      // connect and finish its reply on the control connection before the accept starts.
      bool ready = listener_.WaitReadable(0);
      if (!ready) {
        if (keepWaiting && !keepWaiting()) return false;
        ready = listener_.WaitReadable(round);
      }
      if (ready && listening_) accepted = listener_.Accept();
    } catch (const EIdClosedSocket&) {
      return false;  // Close() ended the wait
    } catch (const EIdSocketError& e) {
      // A peer that gave up before it was accepted is no reason to stop waiting.
      if (!listening_) return false;
      if (e.LastError() != 10053 && e.LastError() != 10054) throw;
    }
    if (accepted.IsOpen()) {
      if (acceptPeer && !acceptPeer(accepted.PeerIP())) {
        accepted.Close();
        continue;
      }
      accepted.SetKeepAlive(IdKeepAliveIdleSeconds);
      std::lock_guard<std::mutex> lock(socketMutex_);
      if (!listening_) return false;  // Close() came first
      CloseLocked(listener_, closeListenerDeferred_);
      listening_ = false;
      CloseLocked(socket_, closeSocketDeferred_);
      socket_ = std::move(accepted);
      ClearReceiveBuffer();
      peerClosed_ = false;
      readLnTimedOut_ = false;
      everOpened_ = true;
      open_ = true;
      return true;
    }
    if (limited && Clock::now() >= deadline) return false;
  }
}

std::string TIdIOHandlerSocket::ListenIP() const {
  std::lock_guard<std::mutex> lock(socketMutex_);
  return listenIP_;
}

int TIdIOHandlerSocket::ListenPort() const {
  std::lock_guard<std::mutex> lock(socketMutex_);
  return listenPort_;
}

std::string TIdIOHandlerSocket::LocalIP() const {
  std::lock_guard<std::mutex> lock(socketMutex_);
  return socket_.LocalIP();
}

int TIdIOHandlerSocket::LocalPort() const {
  std::lock_guard<std::mutex> lock(socketMutex_);
  return socket_.LocalPort();
}

std::string TIdIOHandlerSocket::PeerIP() const {
  std::lock_guard<std::mutex> lock(socketMutex_);
  return socket_.PeerIP();
}

int TIdIOHandlerSocket::KeepAliveIdleSeconds() const {
  std::lock_guard<std::mutex> lock(socketMutex_);
  return socket_.KeepAliveIdleSeconds();
}

int TIdIOHandlerSocket::PeerPort() const {
  std::lock_guard<std::mutex> lock(socketMutex_);
  return socket_.PeerPort();
}
