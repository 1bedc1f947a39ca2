// Winsock 2 socket backend: the system's error numbers are already the Winsock numbers.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it builds on.
#include <mstcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/net/IdException.h"
#include "platform/net/Socket.h"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// Winsock must be started before the first call and is stopped when the program ends.
class WinsockRuntime {
 public:
  WinsockRuntime() {
    WSADATA data;
    result_ = ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockRuntime() {
    if (result_ == 0) ::WSACleanup();
  }
  WinsockRuntime(const WinsockRuntime&) = delete;
  WinsockRuntime& operator=(const WinsockRuntime&) = delete;
  int Result() const { return result_; }

 private:
  int result_ = 0;
};

void RequireWinsock() {
  static WinsockRuntime runtime;
  if (runtime.Result() != 0) throw EIdSocketError(runtime.Result());
}

[[noreturn]] void RaiseLastError() { throw EIdSocketError(::WSAGetLastError()); }

int Family(TIdIPVersion v) { return v == Id_IPv6 ? AF_INET6 : AF_INET; }

struct Address {
  sockaddr_storage storage{};
  int length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

Address MakeAddress(const std::string& ip, uint16_t port, TIdIPVersion version) {
  Address a;
  if (version == Id_IPv6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&a.storage);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(port);
    sa->sin6_addr = in6addr_any;
    if (!ip.empty() && ::inet_pton(AF_INET6, ip.c_str(), &sa->sin6_addr) != 1)
      throw EIdSocketError(WSAEINVAL);
    a.length = sizeof(sockaddr_in6);
  } else {
    auto* sa = reinterpret_cast<sockaddr_in*>(&a.storage);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    sa->sin_addr.s_addr = htonl(INADDR_ANY);
    if (!ip.empty() && ::inet_pton(AF_INET, ip.c_str(), &sa->sin_addr) != 1) throw EIdSocketError(WSAEINVAL);
    a.length = sizeof(sockaddr_in);
  }
  return a;
}

std::string AddressText(const sockaddr_storage& ss) {
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, text, sizeof text);
  } else if (ss.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, text, sizeof text);
  }
  return text;
}

uint16_t AddressPort(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  return 0;
}

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
}

// select() on one socket for reading, writing or both (a failed non-blocking connect shows in the
// exception set). Returns true when ready, false when the time passed.
bool SelectFor(SOCKET s, bool read, bool write, int timeoutMs) {
  fd_set readSet, writeSet, exceptSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&exceptSet);
  if (read) FD_SET(s, &readSet);
  if (write) {
    FD_SET(s, &writeSet);
    FD_SET(s, &exceptSet);
  }
  timeval tv{};
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  const int rc = ::select(0, read ? &readSet : nullptr, write ? &writeSet : nullptr,
                          write ? &exceptSet : nullptr, timeoutMs < 0 ? nullptr : &tv);
  if (rc == SOCKET_ERROR) RaiseLastError();
  return rc > 0;
}

}  // namespace

struct Socket::Impl {
  SOCKET s = INVALID_SOCKET;
  TIdIPVersion version = Id_IPv4;
  // Set by Shutdown(): a waiter on another thread must see the socket as readable from then on.
  std::atomic<bool> shutDown{false};
  // A wait watches both: the socket's network events, and the cancel event that Shutdown() signals.
  // shutdown() alone does not wake a select() on another thread on every system (Wine never does).
  WSAEVENT ready = WSA_INVALID_EVENT;
  WSAEVENT cancel = WSA_INVALID_EVENT;
  int keepAliveIdle = 0;

  // Takes `socket` over, with fresh events. The socket is closed when the events cannot be made.
  void Adopt(SOCKET socket, TIdIPVersion v) {
    s = socket;
    version = v;
    shutDown.store(false);
    ready = ::WSACreateEvent();
    cancel = ::WSACreateEvent();  // manual reset: stays signalled once set
    if (ready == WSA_INVALID_EVENT || cancel == WSA_INVALID_EVENT) {
      const int e = ::WSAGetLastError();
      Release();
      throw EIdSocketError(e);
    }
  }
  void Release() {
    if (s != INVALID_SOCKET) ::closesocket(s);
    if (ready != WSA_INVALID_EVENT) ::WSACloseEvent(ready);
    if (cancel != WSA_INVALID_EVENT) ::WSACloseEvent(cancel);
    s = INVALID_SOCKET;
    ready = cancel = WSA_INVALID_EVENT;
    shutDown.store(false);
    keepAliveIdle = 0;
  }
};

Socket::Socket() : impl_(std::make_unique<Impl>()) {}
Socket::~Socket() { Close(); }
Socket::Socket(Socket&&) noexcept = default;
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

std::vector<std::string> Socket::Resolve(const std::string& host, TIdIPVersion version) {
  RequireWinsock();
  addrinfo hints{};
  hints.ai_family = Family(version);
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    // A name without an address of the wanted family cannot be resolved either.
    throw EIdSocketError(rc == WSANO_DATA ? WSAHOST_NOT_FOUND : rc);
  }
  std::vector<std::string> result;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    sockaddr_storage ss{};
    std::memcpy(&ss, ai->ai_addr, std::min(sizeof ss, static_cast<size_t>(ai->ai_addrlen)));
    std::string text = AddressText(ss);
    if (!text.empty() && std::find(result.begin(), result.end(), text) == result.end())
      result.push_back(text);
  }
  ::freeaddrinfo(list);
  if (result.empty()) throw EIdSocketError(WSAHOST_NOT_FOUND);
  return result;
}

bool Socket::IsIPAddress(const std::string& text, TIdIPVersion version) {
  RequireWinsock();
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(Family(version), text.c_str(), buf) == 1;
}

bool Socket::IsOpen() const { return impl_ && impl_->s != INVALID_SOCKET; }

void Socket::Connect(const std::string& ip, uint16_t port, TIdIPVersion version, int timeoutMs,
                     const std::string& boundIP, uint16_t boundPort) {
  RequireWinsock();
  Close();
  if (!impl_) impl_ = std::make_unique<Impl>();
  const Address peer = MakeAddress(ip, port, version);
  const SOCKET s = ::socket(Family(version), SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) RaiseLastError();
  impl_->Adopt(s, version);
  try {
    if (!boundIP.empty() || boundPort != 0) {
      const Address local = MakeAddress(boundIP, boundPort, version);
      if (::bind(s, local.get(), local.length) == SOCKET_ERROR) RaiseLastError();
    }
    if (timeoutMs > 0) {
      // Non-blocking connect so the attempt can be given up after the time-out.
      u_long nonBlocking = 1;
      ::ioctlsocket(s, FIONBIO, &nonBlocking);
      if (::connect(s, peer.get(), peer.length) == SOCKET_ERROR) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) RaiseLastError();
        if (!SelectFor(s, false, true, timeoutMs)) throw EIdSocketError(WSAETIMEDOUT);
        int err = 0;
        int len = sizeof err;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        if (err != 0) throw EIdSocketError(err);
      }
      nonBlocking = 0;
      ::ioctlsocket(s, FIONBIO, &nonBlocking);
    } else if (::connect(s, peer.get(), peer.length) == SOCKET_ERROR) {
      RaiseLastError();
    }
  } catch (...) {
    Close();
    throw;
  }
}

void Socket::Bind(const std::string& ip, uint16_t port, TIdIPVersion version) {
  RequireWinsock();
  Close();
  if (!impl_) impl_ = std::make_unique<Impl>();
  const Address local = MakeAddress(ip, port, version);
  const SOCKET s = ::socket(Family(version), SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) RaiseLastError();
  impl_->Adopt(s, version);
  // No other program may take over our port while we listen on it.
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  if (::bind(s, local.get(), local.length) == SOCKET_ERROR) {
    const int e = ::WSAGetLastError();
    Close();
    throw EIdSocketError(e);
  }
}

void Socket::Listen(int backlog) {
  if (!IsOpen()) throw EIdSocketError(WSAENOTSOCK);
  if (::listen(impl_->s, backlog) == SOCKET_ERROR) RaiseLastError();
}

Socket Socket::Accept() {
  if (!IsOpen()) throw EIdSocketError(WSAENOTSOCK);
  const SOCKET s = ::accept(impl_->s, nullptr, nullptr);
  if (s == INVALID_SOCKET) RaiseLastError();
  Socket result;
  result.impl_->Adopt(s, impl_->version);
  return result;
}

size_t Socket::Send(const void* data, size_t count) {
  if (!IsOpen()) throw EIdSocketError(WSAENOTSOCK);
  const int n =
      ::send(impl_->s, static_cast<const char*>(data), static_cast<int>(std::min<size_t>(count, INT_MAX)), 0);
  if (n == SOCKET_ERROR) RaiseLastError();
  return static_cast<size_t>(n);
}

size_t Socket::Receive(void* data, size_t count) {
  if (!IsOpen()) throw EIdSocketError(WSAENOTSOCK);
  // After Shutdown() a recv() may block until the peer sends (Wine): the socket is at its end.
  if (impl_->shutDown.load()) return 0;
  const int n =
      ::recv(impl_->s, static_cast<char*>(data), static_cast<int>(std::min<size_t>(count, INT_MAX)), 0);
  if (n == SOCKET_ERROR) RaiseLastError();
  return static_cast<size_t>(n);
}

bool Socket::WaitReadable(int timeoutMs) {
  if (!IsOpen()) throw EIdSocketError(WSAENOTSOCK);
  Impl& im = *impl_;
  // WSAEventSelect makes the socket non-blocking; the rest of this backend expects blocking calls.
  struct EventSelection {
    SOCKET s;
    ~EventSelection() {
      ::WSAEventSelect(s, nullptr, 0);
      u_long blocking = 0;
      ::ioctlsocket(s, FIONBIO, &blocking);
    }
  } selection{im.s};
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (im.shutDown.load()) return true;
    // Armed before looking, so bytes that arrive between the look and the wait still signal it.
    if (::WSAEventSelect(im.s, im.ready, FD_READ | FD_ACCEPT | FD_CLOSE) == SOCKET_ERROR) RaiseLastError();
    if (SelectFor(im.s, true, false, 0)) return true;
    const WSAEVENT events[2] = {im.cancel, im.ready};
    const DWORD wait = timeoutMs < 0 ? WSA_INFINITE : static_cast<DWORD>(RemainingMs(deadline));
    const DWORD rc = ::WSAWaitForMultipleEvents(2, events, FALSE, wait, FALSE);
    ::WSAResetEvent(im.ready);
    if (rc == WSA_WAIT_FAILED) RaiseLastError();
    if (rc == WSA_WAIT_EVENT_0) return true;  // cancelled
    if (rc == WSA_WAIT_TIMEOUT) return im.shutDown.load();
    // A network event: the next round confirms that the socket really is readable.
  }
}

void Socket::Shutdown() {
  if (!IsOpen()) return;
  impl_->shutDown.store(true);
  ::WSASetEvent(impl_->cancel);
  ::shutdown(impl_->s, SD_BOTH);
}

void Socket::SetKeepAlive(int idleSeconds) {
  if (!IsOpen()) return;
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(idleSeconds) * 1000;
  values.keepaliveinterval = static_cast<ULONG>(kKeepAliveIntervalSeconds) * 1000;
  DWORD returned = 0;
  if (::WSAIoctl(impl_->s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                 nullptr) == SOCKET_ERROR) {
    RaiseLastError();
  }
  impl_->keepAliveIdle = idleSeconds;
}

int Socket::KeepAliveIdleSeconds() const {
  if (!IsOpen()) return 0;
  BOOL on = FALSE;
  int len = sizeof on;
  if (::getsockopt(impl_->s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&on), &len) != 0 || !on)
    return 0;
  // Windows cannot read the idle time back: the value this socket was given.
  return impl_->keepAliveIdle;
}

void Socket::SetAbortiveClose() {
  if (!IsOpen()) return;
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(impl_->s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

void Socket::Close() {
  if (!IsOpen()) return;
  impl_->Release();
}

std::string Socket::LocalIP() const {
  if (!IsOpen()) return std::string();
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getsockname(impl_->s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::string();
  return AddressText(ss);
}

uint16_t Socket::LocalPort() const {
  if (!IsOpen()) return 0;
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getsockname(impl_->s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  return AddressPort(ss);
}

std::string Socket::PeerIP() const {
  if (!IsOpen()) return std::string();
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getpeername(impl_->s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::string();
  return AddressText(ss);
}

uint16_t Socket::PeerPort() const {
  if (!IsOpen()) return 0;
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getpeername(impl_->s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  return AddressPort(ss);
}

TIdIPVersion Socket::Version() const { return impl_ ? impl_->version : Id_IPv4; }

void Socket::SetBufferSizes(int recvBytes, int sendBytes) {
  if (!IsOpen()) return;
  if (recvBytes > 0) {
    ::setsockopt(impl_->s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&recvBytes),
                 sizeof recvBytes);
  }
  if (sendBytes > 0) {
    ::setsockopt(impl_->s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBytes),
                 sizeof sendBytes);
  }
}

}  // namespace net
