// POSIX socket backend: BSD sockets and poll(); errno and resolver errors become Winsock numbers here.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/net/IdException.h"
#include "platform/net/Socket.h"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// errno → Winsock number. EPIPE means the connection can no longer carry data: the peer reset it
// or it was shut down. Windows reports a send on a reset connection as 10054, so EPIPE maps there.
int WinsockNumberFromErrno(int e) {
  switch (e) {
    case EINTR:
      return 10004;
    case EBADF:
      return 10009;
    case EACCES:
    case EPERM:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
    case ENFILE:
      return 10024;
    case EWOULDBLOCK:
      return 10035;
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
      return 10035;
#endif
    case EINPROGRESS:
      return 10036;
    case EALREADY:
      return 10037;
    case ENOTSOCK:
      return 10038;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
    case EPIPE:
      return 10054;
    case ENOBUFS:
    case ENOMEM:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case ESHUTDOWN:
      return 10058;
    case ETIMEDOUT:
      return 10060;
    case ECONNREFUSED:
      return 10061;
    case ELOOP:
      return 10062;
    case ENAMETOOLONG:
      return 10063;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return 10065;
    default:
      return e;  // no Winsock equivalent: the system's own number, shown as unknown
  }
}

[[noreturn]] void RaiseErrno(int e) { throw EIdSocketError(WinsockNumberFromErrno(e)); }
[[noreturn]] void RaiseLastError() { RaiseErrno(errno); }

[[noreturn]] void RaiseResolverError(int rc, int savedErrno) {
  switch (rc) {
    case EAI_NONAME:
    case EAI_FAIL:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:  // the name exists but has no address of the wanted family
#endif
      throw EIdSocketError(11001);
    case EAI_AGAIN:
      throw EIdSocketError(11002);
    case EAI_FAMILY:
      throw EIdSocketError(10047);
    case EAI_MEMORY:
      throw EIdSocketError(10055);
    case EAI_SYSTEM:
      RaiseErrno(savedErrno);
    default:
      throw EIdSocketError(11003);
  }
}

int Family(TIdIPVersion v) { return v == Id_IPv6 ? AF_INET6 : AF_INET; }

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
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
    if (!ip.empty() && inet_pton(AF_INET6, ip.c_str(), &sa->sin6_addr) != 1) throw EIdSocketError(10022);
    a.length = sizeof(sockaddr_in6);
  } else {
    auto* sa = reinterpret_cast<sockaddr_in*>(&a.storage);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    sa->sin_addr.s_addr = htonl(INADDR_ANY);
    if (!ip.empty() && inet_pton(AF_INET, ip.c_str(), &sa->sin_addr) != 1) throw EIdSocketError(10022);
    a.length = sizeof(sockaddr_in);
  }
  return a;
}

std::string AddressText(const sockaddr_storage& ss) {
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, text, sizeof text);
  } else if (ss.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, text, sizeof text);
  }
  return text;
}

uint16_t AddressPort(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  return 0;
}

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// poll() for one descriptor; an interrupted wait is resumed with the time that is left.
// Returns the revents, or 0 when the time passed.
short PollFor(int fd, short events, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, timeoutMs < 0 ? -1 : RemainingMs(deadline));
    if (rc > 0) return p.revents;
    if (rc == 0) return 0;
    if (errno != EINTR) RaiseLastError();
  }
}

int NewSocket(TIdIPVersion version) {
  const int fd = ::socket(Family(version), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) RaiseLastError();
#ifdef SO_NOSIGPIPE
  // Systems without MSG_NOSIGNAL: a send to a closed peer must not raise SIGPIPE.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  return fd;
}

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

}  // namespace

struct Socket::Impl {
  int fd = -1;
  TIdIPVersion version = Id_IPv4;
  // Set by Shutdown(): a waiter on another thread must see the socket as readable from then on.
  std::atomic<bool> shutDown{false};
  // A wait watches both the socket and this pipe, which Shutdown() writes to: the wake-up does not
  // depend on what shutdown() happens to wake on a given system.
  int wake[2] = {-1, -1};

  // Takes `socket` over, with a fresh wake-up pipe. The socket is closed when the pipe cannot be made.
  void Adopt(int socket, TIdIPVersion v) {
    fd = socket;
    version = v;
    shutDown.store(false);
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      const int e = errno;
      Release();
      RaiseErrno(e);
    }
  }
  void Release() {
    for (int* p : {&fd, &wake[0], &wake[1]}) {
      if (*p >= 0) ::close(*p);
      *p = -1;
    }
    shutDown.store(false);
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
  addrinfo hints{};
  hints.ai_family = Family(version);
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  const int savedErrno = errno;
  if (rc != 0) RaiseResolverError(rc, savedErrno);
  std::vector<std::string> result;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    sockaddr_storage ss{};
    std::memcpy(&ss, ai->ai_addr, ai->ai_addrlen);
    std::string text = AddressText(ss);
    if (!text.empty() && std::find(result.begin(), result.end(), text) == result.end())
      result.push_back(text);
  }
  ::freeaddrinfo(list);
  if (result.empty()) throw EIdSocketError(11001);
  return result;
}

bool Socket::IsIPAddress(const std::string& text, TIdIPVersion version) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(Family(version), text.c_str(), buf) == 1;
}

bool Socket::IsOpen() const { return impl_ && impl_->fd >= 0; }

void Socket::Connect(const std::string& ip, uint16_t port, TIdIPVersion version, int timeoutMs,
                     const std::string& boundIP, uint16_t boundPort) {
  Close();
  if (!impl_) impl_ = std::make_unique<Impl>();
  const Address peer = MakeAddress(ip, port, version);
  const int fd = NewSocket(version);
  impl_->Adopt(fd, version);
  try {
    if (!boundIP.empty() || boundPort != 0) {
      const Address local = MakeAddress(boundIP, boundPort, version);
      if (::bind(fd, local.get(), local.length) != 0) RaiseLastError();
    }
    if (timeoutMs > 0) {
      // Non-blocking connect so the attempt can be given up after the time-out.
      const int flags = ::fcntl(fd, F_GETFL);
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      if (::connect(fd, peer.get(), peer.length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) RaiseLastError();
        if (PollFor(fd, POLLOUT, timeoutMs) == 0) throw EIdSocketError(10060);
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) RaiseErrno(err);
      }
      ::fcntl(fd, F_SETFL, flags);
    } else if (::connect(fd, peer.get(), peer.length) != 0) {
      // An interrupted blocking connect goes on in the background: wait for its outcome.
      if (errno != EINTR) RaiseLastError();
      PollFor(fd, POLLOUT, -1);
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) RaiseErrno(err);
    }
  } catch (...) {
    Close();
    throw;
  }
}

void Socket::Bind(const std::string& ip, uint16_t port, TIdIPVersion version) {
  Close();
  if (!impl_) impl_ = std::make_unique<Impl>();
  const Address local = MakeAddress(ip, port, version);
  const int fd = NewSocket(version);
  impl_->Adopt(fd, version);
  // Lets a listener reuse a port whose earlier connections linger in TIME_WAIT; on POSIX this does not
  // allow binding a port that another socket is listening on.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, local.get(), local.length) != 0) {
    const int e = errno;
    Close();
    RaiseErrno(e);
  }
}

void Socket::Listen(int backlog) {
  if (!IsOpen()) throw EIdSocketError(10038);
  if (::listen(impl_->fd, backlog) != 0) RaiseLastError();
}

Socket Socket::Accept() {
  if (!IsOpen()) throw EIdSocketError(10038);
  for (;;) {
    const int fd = ::accept4(impl_->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
#ifdef SO_NOSIGPIPE
      int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
      Socket s;
      s.impl_->Adopt(fd, impl_->version);
      return s;
    }
    if (errno != EINTR) RaiseLastError();
  }
}

size_t Socket::Send(const void* data, size_t count) {
  if (!IsOpen()) throw EIdSocketError(10038);
  for (;;) {
    const ssize_t n = ::send(impl_->fd, data, count, kSendFlags);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) RaiseLastError();
  }
}

size_t Socket::Receive(void* data, size_t count) {
  if (!IsOpen()) throw EIdSocketError(10038);
  if (impl_->shutDown.load()) return 0;  // shut down by another thread: the end, as on every system
  for (;;) {
    const ssize_t n = ::recv(impl_->fd, data, count, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) RaiseLastError();
  }
}

bool Socket::WaitReadable(int timeoutMs) {
  if (!IsOpen()) throw EIdSocketError(10038);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (impl_->shutDown.load()) return true;
    pollfd p[2] = {{impl_->fd, POLLIN, 0}, {impl_->wake[0], POLLIN, 0}};
    const int rc = ::poll(p, 2, timeoutMs < 0 ? -1 : RemainingMs(deadline));
    if (rc > 0) return true;
    if (rc == 0) return impl_->shutDown.load();
    if (errno != EINTR) RaiseLastError();
  }
}

void Socket::Shutdown() {
  if (!IsOpen()) return;
  impl_->shutDown.store(true);
  const char wake = 1;
  // The pipe is non-blocking: when it is full, a wake-up is already pending.
  [[maybe_unused]] const ssize_t n = ::write(impl_->wake[1], &wake, 1);
  ::shutdown(impl_->fd, SHUT_RDWR);
}

void Socket::SetKeepAlive(int idleSeconds) {
  if (!IsOpen()) return;
  const int on = 1, interval = kKeepAliveIntervalSeconds, probes = 6;
  if (::setsockopt(impl_->fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(impl_->fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) != 0 ||
      ::setsockopt(impl_->fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
      ::setsockopt(impl_->fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0) {
    RaiseLastError();
  }
}

int Socket::KeepAliveIdleSeconds() const {
  if (!IsOpen()) return 0;
  int on = 0, idle = 0;
  socklen_t len = sizeof on;
  if (::getsockopt(impl_->fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len) != 0 || on == 0) return 0;
  len = sizeof idle;
  if (::getsockopt(impl_->fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len) != 0) return 0;
  return idle;
}

void Socket::SetAbortiveClose() {
  if (!IsOpen()) return;
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(impl_->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void Socket::Close() {
  if (!IsOpen()) return;
  impl_->Release();
}

std::string Socket::LocalIP() const {
  if (!IsOpen()) return std::string();
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::string();
  return AddressText(ss);
}

uint16_t Socket::LocalPort() const {
  if (!IsOpen()) return 0;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  return AddressPort(ss);
}

std::string Socket::PeerIP() const {
  if (!IsOpen()) return std::string();
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(impl_->fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::string();
  return AddressText(ss);
}

uint16_t Socket::PeerPort() const {
  if (!IsOpen()) return 0;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(impl_->fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  return AddressPort(ss);
}

TIdIPVersion Socket::Version() const { return impl_ ? impl_->version : Id_IPv4; }

void Socket::SetBufferSizes(int recvBytes, int sendBytes) {
  if (!IsOpen()) return;
  if (recvBytes > 0) ::setsockopt(impl_->fd, SOL_SOCKET, SO_RCVBUF, &recvBytes, sizeof recvBytes);
  if (sendBytes > 0) ::setsockopt(impl_->fd, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof sendBytes);
}

}  // namespace net
