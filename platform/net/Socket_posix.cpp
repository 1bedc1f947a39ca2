// POSIX backend of the socket core: poll() with a self-pipe for the cancellable wait, errno and resolver
// errors mapped to Winsock numbers.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net/IdException.h"
#include "platform/net/SocketSystem.h"

namespace net::sys {

namespace {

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

#ifdef SO_NOSIGPIPE
// Systems without MSG_NOSIGNAL: a send to a closed peer must not raise SIGPIPE.
void NoSigPipe(int fd) {
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
}
#else
void NoSigPipe(int) {}
#endif

}  // namespace

void Startup() {}

int LastError() { return WinsockNumberFromErrno(errno); }

int WinsockNumber(int systemError) { return WinsockNumberFromErrno(systemError); }

[[noreturn]] void RaiseResolverError(int rc) {
  const int savedErrno = errno;  // EAI_SYSTEM: the cause is in errno
  switch (rc) {
    case EAI_NONAME:
    case EAI_FAIL:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:  // the name exists but has no address of the wanted family
#endif
      throw EIdSocketError(IdWsaHostNotFound);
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

Handle NewSocket(int family) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) RaiseLastError();
  NoSigPipe(fd);
  return fd;
}

Handle Accept(Handle listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      NoSigPipe(fd);
      return fd;
    }
    if (errno != EINTR) RaiseLastError();
  }
}

void CloseHandle(Handle s) { ::close(s); }

void SetBlocking(Handle s, bool blocking) {
  const int flags = ::fcntl(s, F_GETFL);
  ::fcntl(s, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

void PrepareListener(Handle s) {
  // Lets a listener reuse a port whose earlier connections linger in TIME_WAIT; on POSIX this does not
  // allow binding a port that another socket is listening on.
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

bool WaitConnected(Handle s, Deadline deadline) {
  for (;;) {
    pollfd p{s, POLLOUT, 0};
    const int rc = ::poll(&p, 1, deadline.RemainingMsForSystem());
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) RaiseLastError();
  }
}

void SetKeepAlive(Handle s, int idleSeconds, int intervalSeconds) {
  const int on = 1, probes = 6;
  if (::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) != 0 ||
      ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) != 0 ||
      ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0) {
    RaiseLastError();
  }
}

int KeepAliveIdleSeconds(Handle s, int /*given*/) {
  int idle = 0;
  socklen_t len = sizeof idle;
  if (::getsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len) != 0) return 0;
  return idle;
}

void Waker::Open() {
  // Non-blocking: Wake() never blocks on a full pipe.
  if (::pipe2(state_.pipe, O_CLOEXEC | O_NONBLOCK) != 0) RaiseLastError();
}

void Waker::Close() {
  for (int& fd : state_.pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void Waker::Wake() {
  const char wake = 1;
  // When the pipe is full, a wake-up is already pending.
  [[maybe_unused]] const ssize_t n = ::write(state_.pipe[1], &wake, 1);
}

bool Waker::WaitReadable(Handle s, Deadline deadline) {
  for (;;) {
    pollfd p[2] = {{s, POLLIN, 0}, {state_.pipe[0], POLLIN, 0}};
    const int rc = ::poll(p, 2, deadline.RemainingMsForSystem());
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) RaiseLastError();
  }
}

}  // namespace net::sys
