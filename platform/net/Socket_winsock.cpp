// Winsock 2 backend of the socket core: the system's error numbers are already the Winsock numbers; the
// cancellable wait is WSAEventSelect with a manual-reset cancel event.
#include "platform/net/SocketSystem.h"
// After winsock2.h, which it builds on.
#include <mstcpip.h>

#include "platform/net/IdException.h"

namespace net::sys {

namespace {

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

[[noreturn]] void RaiseLastError() { throw EIdSocketError(::WSAGetLastError()); }

// select() on one socket for reading, or for the outcome of a connect (writable, or a failure in the
// exception set). Returns true when ready, false at the deadline.
bool SelectFor(SOCKET s, bool forConnect, Deadline deadline) {
  fd_set readSet, writeSet, exceptSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&exceptSet);
  if (forConnect) {
    FD_SET(s, &writeSet);
    FD_SET(s, &exceptSet);
  } else {
    FD_SET(s, &readSet);
  }
  const int timeoutMs = deadline.RemainingMsForSystem();
  timeval tv{};
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  const int rc = ::select(0, forConnect ? nullptr : &readSet, forConnect ? &writeSet : nullptr,
                          forConnect ? &exceptSet : nullptr, deadline.IsNever() ? nullptr : &tv);
  if (rc == SOCKET_ERROR) RaiseLastError();
  return rc > 0;
}

}  // namespace

void Startup() {
  static WinsockRuntime runtime;
  if (runtime.Result() != 0) throw EIdSocketError(runtime.Result());
}

int LastError() { return ::WSAGetLastError(); }

int WinsockNumber(int systemError) { return systemError; }

void RaiseResolverError(int rc) {
  // A name without an address of the wanted family cannot be resolved either.
  throw EIdSocketError(rc == WSANO_DATA ? WSAHOST_NOT_FOUND : rc);
}

Handle NewSocket(int family) {
  const SOCKET s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) RaiseLastError();
  return s;
}

Handle Accept(Handle listener) {
  const SOCKET s = ::accept(listener, nullptr, nullptr);
  if (s == INVALID_SOCKET) RaiseLastError();
  return s;
}

void CloseHandle(Handle s) { ::closesocket(s); }

void SetBlocking(Handle s, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
}

void PrepareListener(Handle s) {
  // No other program may take over our port while we listen on it.
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
}

void SetKeepAlive(Handle s, int idleSeconds, int intervalSeconds) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(idleSeconds) * 1000;
  values.keepaliveinterval = static_cast<ULONG>(intervalSeconds) * 1000;
  DWORD returned = 0;
  if (::WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr) ==
      SOCKET_ERROR) {
    RaiseLastError();
  }
}

// Windows cannot read the idle time back: the value this socket was given.
int KeepAliveIdleSeconds(Handle, int given) { return given; }

void Waker::Open() {
  state_.ready = ::WSACreateEvent();
  state_.cancel = ::WSACreateEvent();  // manual reset: stays signalled once set
  if (state_.ready == WSA_INVALID_EVENT || state_.cancel == WSA_INVALID_EVENT) {
    const int e = ::WSAGetLastError();
    Close();
    throw EIdSocketError(e);
  }
}

void Waker::Close() {
  for (WSAEVENT* event : {&state_.ready, &state_.cancel}) {
    if (*event != WSA_INVALID_EVENT) ::WSACloseEvent(*event);
    *event = WSA_INVALID_EVENT;
  }
}

void Waker::Wake() { ::WSASetEvent(state_.cancel); }

namespace {

// The cancellable wait under the three waits below. `events` are armed before each look, so one that
// comes between the look and the wait still signals it; select() (the read set, or the write and
// exception sets) confirms the condition each round. An FD_CLOSE ends the wait as ready: a reset is not
// always in select()'s sets, and the call that follows tells. The selection is dropped on every way out;
// WSAEventSelect made the socket non-blocking, and `restoreBlocking` makes it blocking again for the
// rest of the socket code (a connect in progress stays non-blocking).
bool WaitForEvent(const WakerState& state, SOCKET s, long events, bool selectWritable, bool restoreBlocking,
                  Deadline deadline) {
  struct EventSelection {
    SOCKET s;
    bool restoreBlocking;
    ~EventSelection() {
      ::WSAEventSelect(s, nullptr, 0);
      if (restoreBlocking) SetBlocking(s, true);
    }
  } selection{s, restoreBlocking};
  for (;;) {
    if (::WSAEventSelect(s, state.ready, events) == SOCKET_ERROR) RaiseLastError();
    if (SelectFor(s, selectWritable, Deadline::Poll())) return true;
    const WSAEVENT waitFor[2] = {state.cancel, state.ready};
    const DWORD wait =
        deadline.IsNever() ? WSA_INFINITE : static_cast<DWORD>(deadline.RemainingMsForSystem());
    const DWORD rc = ::WSAWaitForMultipleEvents(2, waitFor, FALSE, wait, FALSE);
    if (rc == WSA_WAIT_FAILED) RaiseLastError();
    if (rc == WSA_WAIT_EVENT_0) return true;  // woken
    if (rc == WSA_WAIT_TIMEOUT) return false;
    WSANETWORKEVENTS happened{};  // also resets `ready`
    if (::WSAEnumNetworkEvents(s, state.ready, &happened) == SOCKET_ERROR) RaiseLastError();
    if (happened.lNetworkEvents & FD_CLOSE) return true;
  }
}

}  // namespace

bool Waker::WaitReadable(Handle s, Deadline deadline) {
  return WaitForEvent(state_, s, FD_READ | FD_ACCEPT | FD_CLOSE, false, true, deadline);
}

bool Waker::WaitConnected(Handle s, Deadline deadline) {
  return WaitForEvent(state_, s, FD_CONNECT, true, false, deadline);
}

bool Waker::WaitWritable(Handle s, Deadline deadline) {
  return WaitForEvent(state_, s, FD_WRITE | FD_CLOSE, true, true, deadline);
}

bool FileReceiver::Open(size_t) { return false; }

void FileReceiver::Close() {}

int64_t FileReceiver::Move(Handle, std::intptr_t, size_t) { return kRefused; }

}  // namespace net::sys
