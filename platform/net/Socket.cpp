// The socket core, one for every system: addresses, resolving, connect/bind/listen/accept, send and
// receive, the getters. What differs by system is behind the calls of SocketSystem.h.
#include "platform/net/Socket.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "platform/net/IdException.h"
#include "platform/net/SocketSystem.h"

namespace net {

namespace {

[[noreturn]] void RaiseLastError() { throw EIdSocketError(sys::LastError()); }

int Family(TIdIPVersion v) { return v == Id_IPv6 ? AF_INET6 : AF_INET; }

struct Address {
  sockaddr_storage storage{};
  sys::AddrLen length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// A numeric address (empty: the wildcard address) and port. A text that is no address of the family
// is an invalid argument, as the Winsock conversion reports it.
Address MakeAddress(const std::string& ip, uint16_t port, TIdIPVersion version) {
  Address a;
  if (version == Id_IPv6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&a.storage);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(port);
    sa->sin6_addr = in6addr_any;
    if (!ip.empty() && ::inet_pton(AF_INET6, ip.c_str(), &sa->sin6_addr) != 1)
      throw EIdSocketError(IdWsaEInval);
    a.length = sizeof(sockaddr_in6);
  } else {
    auto* sa = reinterpret_cast<sockaddr_in*>(&a.storage);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    sa->sin_addr.s_addr = htonl(INADDR_ANY);
    if (!ip.empty() && ::inet_pton(AF_INET, ip.c_str(), &sa->sin_addr) != 1)
      throw EIdSocketError(IdWsaEInval);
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

// The local (getsockname) or peer (getpeername) address; false when the system cannot tell.
using NameCall = int (*)(sys::Handle, sockaddr*, sys::AddrLen*);
bool EndpointAddress(sys::Handle s, NameCall call, sockaddr_storage& ss) {
  sys::AddrLen len = sizeof ss;
  return call(s, reinterpret_cast<sockaddr*>(&ss), &len) == 0;
}

// A send/recv count the system takes in one call.
sys::IoLen IoCount(size_t count) { return static_cast<sys::IoLen>(std::min<size_t>(count, INT_MAX)); }

}  // namespace

struct Socket::Impl {
  sys::Handle fd = sys::kNoHandle;
  TIdIPVersion version = Id_IPv4;
  // Set by Shutdown(): a waiter on another thread must see the socket as readable from then on.
  std::atomic<bool> shutDown{false};
  // A wait watches the socket and this, which Shutdown() wakes: the wake-up does not depend on what
  // shutdown() happens to wake on a given system (Wine's select() never wakes).
  sys::Waker waker;
  int keepAliveIdle = 0;
  // Made by Create() for the Connect that follows.
  bool createdForConnect = false;
  // ReceiveToFile's path into files, prepared on its first use.
  sys::FileReceiver fileReceiver;
  bool fileReceiverTried = false;
  bool fileReceiverOpen = false;

  // Takes `socket` over, with a fresh waker. The socket is closed when the waker cannot be made.
  void Adopt(sys::Handle socket, TIdIPVersion v) {
    fd = socket;
    version = v;
    shutDown.store(false);
    try {
      waker.Open();
    } catch (...) {
      Release();
      throw;
    }
  }
  void Release() {
    if (fd != sys::kNoHandle) sys::CloseHandle(fd);
    fd = sys::kNoHandle;
    waker.Close();
    shutDown.store(false);
    keepAliveIdle = 0;
    createdForConnect = false;
    fileReceiver.Close();
    fileReceiverTried = fileReceiverOpen = false;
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
  sys::Startup();
  addrinfo hints{};
  hints.ai_family = Family(version);
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) sys::RaiseResolverError(rc);
  std::vector<std::string> result;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    sockaddr_storage ss{};
    std::memcpy(&ss, ai->ai_addr, std::min(sizeof ss, static_cast<size_t>(ai->ai_addrlen)));
    std::string text = AddressText(ss);
    if (!text.empty() && std::find(result.begin(), result.end(), text) == result.end())
      result.push_back(text);
  }
  ::freeaddrinfo(list);
  if (result.empty()) throw EIdSocketError(IdWsaHostNotFound);
  return result;
}

bool Socket::IsIPAddress(const std::string& text, TIdIPVersion version) {
  sys::Startup();
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(Family(version), text.c_str(), buf) == 1;
}

bool Socket::IsOpen() const { return impl_ && impl_->fd != sys::kNoHandle; }

void Socket::Open(TIdIPVersion version) {
  sys::Startup();
  Close();
  if (!impl_) impl_ = std::make_unique<Impl>();
  impl_->Adopt(sys::NewSocket(Family(version)), version);
}

void Socket::Create(TIdIPVersion version) {
  Open(version);
  impl_->createdForConnect = true;
}

void Socket::Connect(const std::string& ip, uint16_t port, TIdIPVersion version, Deadline deadline,
                     const std::string& boundIP, uint16_t boundPort) {
  const bool created = IsOpen() && impl_->createdForConnect && impl_->version == version;
  if (!created) Close();
  const Address peer = MakeAddress(ip, port, version);
  if (!created) Open(version);
  impl_->createdForConnect = false;
  const sys::Handle fd = impl_->fd;
  try {
    if (impl_->shutDown.load()) throw EIdSocketError(IdWsaEIntr);
    if (!boundIP.empty() || boundPort != 0) {
      const Address local = MakeAddress(boundIP, boundPort, version);
      if (::bind(fd, local.get(), local.length) != 0) RaiseLastError();
    }
    // Always non-blocking: the wait for the outcome must end at the deadline, and at a Shutdown() from
    // another thread whatever the deadline (a dropped SYN would otherwise hold it for minutes).
    sys::SetBlocking(fd, false);
    if (::connect(fd, peer.get(), peer.length) != 0) {
      const int e = sys::LastError();
      if (e != IdWsaEWouldBlock && e != IdWsaEInProgress && e != IdWsaEIntr) throw EIdSocketError(e);
      if (!impl_->waker.WaitConnected(fd, deadline)) throw EIdSocketError(IdWsaETimedOut);
      if (impl_->shutDown.load()) throw EIdSocketError(IdWsaEIntr);
      int err = 0;
      sys::AddrLen len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
      if (err != 0) throw EIdSocketError(sys::WinsockNumber(err));
    }
    sys::SetBlocking(fd, true);
  } catch (...) {
    if (!created) Close();
    throw;
  }
}

void Socket::Bind(const std::string& ip, uint16_t port, TIdIPVersion version) {
  Close();
  const Address local = MakeAddress(ip, port, version);
  Open(version);
  sys::PrepareListener(impl_->fd);
  if (::bind(impl_->fd, local.get(), local.length) != 0) {
    const int e = sys::LastError();
    Close();
    throw EIdSocketError(e);
  }
}

void Socket::Listen(int backlog) {
  if (!IsOpen()) throw EIdSocketError(IdWsaENotSock);
  if (::listen(impl_->fd, backlog) != 0) RaiseLastError();
}

Socket Socket::Accept() {
  if (!IsOpen()) throw EIdSocketError(IdWsaENotSock);
  const sys::Handle fd = sys::Accept(impl_->fd);
  Socket s;
  s.impl_->Adopt(fd, impl_->version);
  return s;
}

size_t Socket::Send(const void* data, size_t count) {
  if (!IsOpen()) throw EIdSocketError(IdWsaENotSock);
  for (;;) {
    const auto n = ::send(impl_->fd, static_cast<const char*>(data), IoCount(count), sys::kSendFlags);
    if (n >= 0) return static_cast<size_t>(n);
    const int e = sys::LastError();
    if (e != IdWsaEIntr) throw EIdSocketError(e);
  }
}

size_t Socket::Send(const void* data, size_t count, Deadline deadline) {
  if (!IsOpen()) throw EIdSocketError(IdWsaENotSock);
  for (;;) {
    if (impl_->shutDown.load()) throw EIdSocketError(IdWsaEConnAborted);
    if (!impl_->waker.WaitWritable(impl_->fd, deadline)) return 0;
    if (impl_->shutDown.load()) throw EIdSocketError(IdWsaEConnAborted);
    // Non-blocking for this one call: room for a few bytes is no room for all of them.
    sys::SetBlocking(impl_->fd, false);
    const auto n = ::send(impl_->fd, static_cast<const char*>(data), IoCount(count), sys::kSendFlags);
    const int e = n < 0 ? sys::LastError() : 0;
    sys::SetBlocking(impl_->fd, true);
    if (n >= 0) return static_cast<size_t>(n);
    if (e != IdWsaEWouldBlock && e != IdWsaEIntr) throw EIdSocketError(e);
  }
}

size_t Socket::Receive(void* data, size_t count) {
  if (!IsOpen()) throw EIdSocketError(IdWsaENotSock);
  // Shut down by another thread: the end, on every system (a recv() may block until the peer sends on
  // some, Wine among them).
  if (impl_->shutDown.load()) return 0;
  for (;;) {
    const auto n = ::recv(impl_->fd, static_cast<char*>(data), IoCount(count), 0);
    if (n >= 0) return static_cast<size_t>(n);
    const int e = sys::LastError();
    if (e != IdWsaEIntr) throw EIdSocketError(e);
  }
}

std::optional<size_t> Socket::ReceiveToFile(std::intptr_t file, size_t count) {
  if (!IsOpen()) throw EIdSocketError(IdWsaENotSock);
  if (impl_->shutDown.load()) return 0;
  if (!impl_->fileReceiverTried) {
    impl_->fileReceiverTried = true;
    impl_->fileReceiverOpen = impl_->fileReceiver.Open(count);
  }
  if (!impl_->fileReceiverOpen) return std::nullopt;
  const int64_t moved = impl_->fileReceiver.Move(impl_->fd, file, count);
  if (moved == sys::FileReceiver::kRefused) return std::nullopt;
  return static_cast<size_t>(moved);
}

bool Socket::WaitReadable(Deadline deadline) {
  if (!IsOpen()) throw EIdSocketError(IdWsaENotSock);
  if (impl_->shutDown.load()) return true;
  return impl_->waker.WaitReadable(impl_->fd, deadline) || impl_->shutDown.load();
}

void Socket::Shutdown() {
  if (!IsOpen()) return;
  impl_->shutDown.store(true);
  impl_->waker.Wake();
  ::shutdown(impl_->fd, sys::kShutdownBoth);
}

void Socket::SetKeepAlive(int idleSeconds) {
  if (!IsOpen()) return;
  sys::SetKeepAlive(impl_->fd, idleSeconds, kKeepAliveIntervalSeconds);
  impl_->keepAliveIdle = idleSeconds;
}

int Socket::KeepAliveIdleSeconds() const {
  if (!IsOpen()) return 0;
  int on = 0;
  sys::AddrLen len = sizeof on;
  if (::getsockopt(impl_->fd, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&on), &len) != 0 || on == 0)
    return 0;
  return sys::KeepAliveIdleSeconds(impl_->fd, impl_->keepAliveIdle);
}

void Socket::SetAbortiveClose() {
  if (!IsOpen()) return;
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(impl_->fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

void Socket::Close() {
  if (!IsOpen()) return;
  impl_->Release();
}

std::string Socket::LocalIP() const {
  sockaddr_storage ss{};
  return IsOpen() && EndpointAddress(impl_->fd, ::getsockname, ss) ? AddressText(ss) : std::string();
}

uint16_t Socket::LocalPort() const {
  sockaddr_storage ss{};
  return IsOpen() && EndpointAddress(impl_->fd, ::getsockname, ss) ? AddressPort(ss) : 0;
}

std::string Socket::PeerIP() const {
  sockaddr_storage ss{};
  return IsOpen() && EndpointAddress(impl_->fd, ::getpeername, ss) ? AddressText(ss) : std::string();
}

uint16_t Socket::PeerPort() const {
  sockaddr_storage ss{};
  return IsOpen() && EndpointAddress(impl_->fd, ::getpeername, ss) ? AddressPort(ss) : 0;
}

TIdIPVersion Socket::Version() const { return impl_ ? impl_->version : Id_IPv4; }

}  // namespace net
