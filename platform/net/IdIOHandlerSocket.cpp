// The I/O handler over a TCP socket: connect, listen/accept, raw reads and writes, and the deferred
// close that lets another thread end a blocked call.
#include "platform/net/IdIOHandlerSocket.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "platform/rtl/SysUtils.h"

namespace {

// keepWaiting is asked at least this often while no connection comes.
constexpr std::chrono::milliseconds kAcceptRound(1000);

}  // namespace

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

bool TIdIOHandlerSocket::NeverOpened() const {
  std::lock_guard<std::mutex> lock(socketMutex_);
  return !everOpened_;
}

void TIdIOHandlerSocket::Open() {
  if (Opened()) throw EIdAlreadyConnected();
  if (Host().empty()) throw EIdHostRequired();
  if (Port() == 0) throw EIdPortRequired();
  if (Port() < 0 || Port() > 65535) throw EIdSocketError(IdWsaEAddrNotAvail);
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
  // The connect runs on socket_ itself, counted as a use: Close() from another thread shuts it down,
  // which ends the connect's wait at once (the socket's own cancel), and leaves the close to this thread.
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (abandoned_) throw EIdClosedSocket();
    CloseLocked(socket_, closeSocketDeferred_);
    if (users_ > 0) throw EIdClosedSocket();  // a call of another thread is still leaving the old socket
    closeSocketDeferred_ = false;
    socket_.Create(ipVersion_);
    ++users_;
  }
  std::exception_ptr failure;
  try {
    socket_.Connect(ip, static_cast<uint16_t>(Port()), ipVersion_, SettingDeadline(ConnectTimeout()),
                    boundIP_, static_cast<uint16_t>(std::clamp(boundPort_, 0, 65535)));
    socket_.SetKeepAlive(IdKeepAliveIdleSeconds);
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    --users_;
    const bool closedMeanwhile = closeSocketDeferred_;
    if (failure || closedMeanwhile) {
      socket_.Close();
      closeSocketDeferred_ = false;
      if (closedMeanwhile) throw EIdClosedSocket();
      std::rethrow_exception(failure);
    }
    everOpened_ = true;
    open_ = true;
  }
  if (OnAfterBind) OnAfterBind(this);
}

void TIdIOHandlerSocket::Abandon() {
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    abandoned_ = true;
  }
  Close();
}

bool TIdIOHandlerSocket::WaitReadable(int timeoutMs) {
  if (!Opened()) throw EIdConnClosedGracefully();
  try {
    SocketUse use(*this, false);
    return socket_.WaitReadable(WaitDeadline(timeoutMs));
  } catch (const EIdClosedSocket&) {
    throw EIdConnClosedGracefully();
  } catch (const EIdSocketError&) {
    if (!Opened()) return true;  // closed meanwhile: a read now reports the end
    throw;
  }
}

size_t TIdIOHandlerSocket::ReadFromSource(net::Deadline deadline) {
  SocketUse use(*this, false);
  const size_t piece = static_cast<size_t>(RecvBufferSize() > 0 ? RecvBufferSize() : IdDefaultBufferSize);
  if (scratch_.size() != piece) scratch_.assign(piece, 0);
  size_t got = 0;
  try {
    if (!socket_.WaitReadable(deadline)) return 0;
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

size_t TIdIOHandlerSocket::ReceiveRaw(char* data, size_t capacity, net::Deadline deadline, bool& ended) {
  SocketUse use(*this, false);
  ended = false;
  size_t got = 0;
  try {
    if (!socket_.WaitReadable(deadline)) return 0;
    got = socket_.Receive(data, capacity);
  } catch (const EIdSocketError&) {
    if (Opened()) throw;  // otherwise shut down by Close() on another thread: the end
  }
  ended = got == 0;
  return got;
}

std::optional<size_t> TIdIOHandlerSocket::ReadDirectToFile(rtl::TFileStream& file, size_t maxCount,
                                                           net::Deadline deadline) {
  SocketUse use(*this, false);
  std::optional<size_t> moved = 0;
  try {
    if (!socket_.WaitReadable(deadline)) return 0;
    moved = socket_.ReceiveToFile(file.NativeHandle(), maxCount);
  } catch (const rtl::EWriteError& e) {
    // The file's own name goes with the system's reason, as a write through the stream gives it.
    if (e.Message() == "Stream write error") throw;
    throw rtl::EWriteError("Cannot write file \"" + rtl::ExpandFileName(file.FileName()) + "\". " +
                           e.Message());
  } catch (const EIdSocketError&) {
    // As in ReadFromSource: shut down by Close() on another thread, the socket may report an error.
    if (Opened()) throw;
  }
  if (!moved) return std::nullopt;
  if (*moved == 0) {
    peerClosed_ = true;
    return 0;
  }
  file.WroteThroughHandle(*moved);
  return moved;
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
      if (e.LastError() == IdWsaEAddrInUse || e.LastError() == IdWsaEAcces) return false;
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
  const net::Deadline end = SettingDeadline(timeoutMs);
  if (!listening_) throw EIdNotConnected();
  for (;;) {
    const net::Deadline round = end.Sooner(net::Deadline::After(kAcceptRound));
    net::Socket accepted;
    try {
      SocketUse use(*this, true);
      // A connection that is already waiting is taken before keepWaiting is asked: a server may
      // connect and finish its reply on the control connection before the accept starts.
      bool ready = listener_.WaitReadable(net::Deadline::Poll());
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
      if (e.LastError() != IdWsaEConnAborted && e.LastError() != IdWsaEConnReset) throw;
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
    if (end.Expired()) return false;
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
