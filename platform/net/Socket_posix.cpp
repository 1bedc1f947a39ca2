// POSIX backend of the socket core: poll() with a self-pipe for the cancellable wait, errno and resolver
// errors mapped to Winsock numbers, splice(2) from a socket into a file.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/net/IdException.h"
#include "platform/net/SocketSystem.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Exception.h"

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

bool Waker::WaitConnected(Handle s, Deadline deadline) {
  for (;;) {
    pollfd p[2] = {{s, POLLOUT, 0}, {state_.pipe[0], POLLIN, 0}};
    const int rc = ::poll(p, 2, deadline.RemainingMsForSystem());
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) RaiseLastError();
  }
}

bool Waker::WaitWritable(Handle s, Deadline deadline) {
  // poll() reports a reset or closed connection (POLLERR, POLLHUP) whatever was asked for.
  return WaitConnected(s, deadline);
}

bool FileReceiver::Open(size_t count) {
  Close();
  if (::pipe2(state_.pipe, O_CLOEXEC) != 0) return false;
  // A pipe holds 64 KiB unless asked for more (up to the system's limit for unprivileged programs).
  const int wanted = static_cast<int>(std::min<size_t>(count, 1 << 20));
  int capacity = ::fcntl(state_.pipe[1], F_SETPIPE_SZ, wanted);
  if (capacity < 0) capacity = ::fcntl(state_.pipe[1], F_GETPIPE_SZ);
  if (capacity <= 0) {
    Close();
    return false;
  }
  state_.capacity = static_cast<size_t>(capacity);
  state_.refused = -1;
  return true;
}

void FileReceiver::Close() {
  for (int& fd : state_.pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

namespace {

// The file refused the bytes: the system's reason, which the stream's owner puts after its file's name.
rtl::EWriteError FileWriteFailure(int error) { return rtl::EWriteError(rtl::SysErrorMessage(error)); }

// A file that cannot take spliced pages gets what is already in the pipe the ordinary way.
void CopyPipeToFile(int pipe, int file, size_t count) {
  char buffer[16384];
  while (count > 0) {
    const ssize_t got = ::read(pipe, buffer, std::min(count, sizeof buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw rtl::EWriteError("Stream write error");
    for (ssize_t done = 0; done < got;) {
      const ssize_t n = ::write(file, buffer + done, static_cast<size_t>(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw FileWriteFailure(errno);
      if (n == 0) throw rtl::EWriteError("Stream write error");
      done += n;
    }
    count -= static_cast<size_t>(got);
  }
}

bool SpliceUnsupported(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

}  // namespace

int64_t FileReceiver::Move(Handle s, std::intptr_t file, size_t count) {
  if (state_.pipe[0] < 0 || file == state_.refused) return kRefused;
  const int out = static_cast<int>(file);
  // The socket is blocking and was reported readable: the call takes what is there and returns.
  ssize_t in;
  do {
    in = ::splice(s, nullptr, state_.pipe[1], nullptr, std::min(count, state_.capacity), SPLICE_F_MOVE);
  } while (in < 0 && errno == EINTR);
  if (in < 0) {
    if (SpliceUnsupported(errno)) {
      state_.refused = file;
      return kRefused;
    }
    RaiseLastError();
  }
  size_t left = static_cast<size_t>(in);
  while (left > 0) {
    const ssize_t n = ::splice(state_.pipe[0], nullptr, out, nullptr, left, SPLICE_F_MOVE);
    if (n > 0) {
      left -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && SpliceUnsupported(errno)) {
      state_.refused = file;
      CopyPipeToFile(state_.pipe[0], out, left);
      left = 0;
    } else {
      // The medium is full or failing; what is still in the pipe is dropped with it.
      const int error = n < 0 ? errno : 0;
      Close();
      if (error != 0) throw FileWriteFailure(error);
      throw rtl::EWriteError("Stream write error");
    }
  }
  return in;
}

}  // namespace net::sys
