// The calls of the socket core (Socket.cpp) that differ by system, each defined by a backend
// (Socket_posix.cpp, Socket_winsock.cpp). The backend's header, chosen by CMake through
// QUARVEL_SOCKET_SYSTEM_HEADER (SocketSystem_posix.h, SocketSystem_winsock.h), brings the system's
// BSD socket API and these names:
//   Handle, kNoHandle          the native socket and its "no socket" value
//   AddrLen, IoLen             the length types of socket addresses and of send/recv counts
//   kShutdownBoth, kSendFlags  shutdown()'s "both directions", send()'s flags
//   WakerState                 what a cancellable wait watches beside the socket
//   FileReceiverState          what moving received bytes straight into a file needs
// Failures raise EIdSocketError with the Winsock number; nothing above sees errno or WSAGetLastError.
#pragma once

// The header of this system's backend, named by the build.
#include QUARVEL_SOCKET_SYSTEM_HEADER

#include <cstddef>
#include <cstdint>

#include "platform/net/Deadline.h"

namespace net::sys {

// Starts the socket API before its first use (Winsock); raises when it cannot.
void Startup();
// The Winsock number of this thread's last failed socket call.
int LastError();
// A system error number (as SO_ERROR reports it) as a Winsock number.
int WinsockNumber(int systemError);
// Raises for a failed getaddrinfo() with result `rc`; call it straight after the failed call.
[[noreturn]] void RaiseResolverError(int rc);

// A TCP socket of the address family, not inherited by child processes; a send to a closed peer
// raises no signal.
Handle NewSocket(int family);
// Accepts a pending connection (as NewSocket's sockets); retries an interrupted call.
Handle Accept(Handle listener);
void CloseHandle(Handle s);
void SetBlocking(Handle s, bool blocking);
// Options of a socket about to be bound for listening.
void PrepareListener(Handle s);
// TCP keep-alive: the first probe after idleSeconds without traffic, then one every intervalSeconds.
void SetKeepAlive(Handle s, int idleSeconds, int intervalSeconds);
// The keep-alive idle time in force on a socket with keep-alive on; `given` is what SetKeepAlive was
// last given (for a system that cannot read it back).
int KeepAliveIdleSeconds(Handle s, int given);

// Lets another thread end a socket's waits: Wake() makes every WaitReadable, running or to come,
// return true until Close(). Opened with the socket, closed with it.
class Waker {
 public:
  Waker() = default;
  ~Waker() { Close(); }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  void Open();
  void Close();
  void Wake();
  // True as soon as `s` has bytes, an end of stream, an error or a connection to accept, or Wake() was
  // called; false when the deadline passed. An interrupted wait goes on with the time that is left.
  bool WaitReadable(Handle s, Deadline deadline);
  // The same for the outcome of a non-blocking connect of `s` (SO_ERROR tells which) or Wake().
  bool WaitConnected(Handle s, Deadline deadline);
  // The same for room to send on `s`, a failure or end of its connection, or Wake().
  bool WaitWritable(Handle s, Deadline deadline);

 private:
  WakerState state_;
};

// Moves received bytes into a file without a copy through user space, where the system can (POSIX:
// splice(2) through a pipe of its own). Opened once for a socket, closed with it.
class FileReceiver {
 public:
  // Move's result when the system cannot move bytes into that file (or at all).
  static constexpr int64_t kRefused = -1;

  FileReceiver() = default;
  ~FileReceiver() { Close(); }
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  // Prepares for moves of up to `count` bytes; false when the system has no such path.
  bool Open(size_t count);
  void Close();
  // Moves what `s` has ready, at most `count` bytes, to `file` (a native file handle) at the file's
  // position: call it once a wait said the socket is readable. Returns the count (0: the peer closed),
  // or kRefused when this file cannot take bytes that way: nothing is lost then, later calls for the
  // file say kRefused at once. EIdSocketError when the socket fails; rtl::EWriteError "Stream write
  // error" when the file takes no more.
  int64_t Move(Handle s, std::intptr_t file, size_t count);

 private:
  FileReceiverState state_;
};

}  // namespace net::sys
