// One TCP socket over the system's socket API: one core (Socket.cpp) over a thin backend per system
// (SocketSystem.h; Socket_posix.cpp, Socket_winsock.cpp). System errors become EIdSocketError with the
// Winsock number at the backend boundary (POSIX: errno and resolver errors mapped; a send on a
// connection the peer reset, EPIPE, is IdWsaEConnReset). A closed peer never raises SIGPIPE. One thread
// uses a socket; only Shutdown() may come from another. Every wait takes a Deadline.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/Deadline.h"

enum TIdIPVersion { Id_IPv4, Id_IPv6 };

namespace net {

constexpr int kKeepAliveIntervalSeconds = 10;

class Socket {
 public:
  Socket();
  ~Socket();
  Socket(Socket&&) noexcept;
  Socket& operator=(Socket&&) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Numeric addresses of `host` for the IP version; EIdSocketError IdWsaHostNotFound when it cannot be
  // resolved.
  static std::vector<std::string> Resolve(const std::string& host, TIdIPVersion version);
  // True when `text` is a literal IPv4 (or, for Id_IPv6, IPv6) address.
  static bool IsIPAddress(const std::string& text, TIdIPVersion version);

  bool IsOpen() const;
  // Creates the socket for the Connect that follows (closing what was open), so that Shutdown() from
  // another thread can end that connect from its first moment.
  void Create(TIdIPVersion version);
  // Creates the socket (or takes the one Create made for it), binds it when boundIP/boundPort are given
  // and connects; gives up with EIdSocketError IdWsaETimedOut at the deadline (Deadline::Never(): as
  // long as the system's own connect attempt lasts). Shutdown() from another thread ends the attempt at
  // once with EIdSocketError IdWsaEIntr. On failure the socket is closed, except one that Create made:
  // another thread may still be shutting that one down, so its owner closes it.
  void Connect(const std::string& ip, uint16_t port, TIdIPVersion version, Deadline deadline,
               const std::string& boundIP = std::string(), uint16_t boundPort = 0);
  // Creates the socket and binds it (port 0: system-chosen). Address in use: IdWsaEAddrInUse.
  // POSIX lets a port whose earlier connections linger in TIME_WAIT be bound again; Windows keeps other
  // programs off the port (exclusive use).
  void Bind(const std::string& ip, uint16_t port, TIdIPVersion version);
  void Listen(int backlog);
  // Accepts one pending connection (call after WaitReadable said true).
  Socket Accept();

  // Sends what it can; returns the count (>0). EIdSocketError on failure.
  size_t Send(const void* data, size_t count);
  // Waits until the socket can take bytes (or has failed) and sends what fits without waiting more;
  // returns the count, 0 when the deadline passed first. A Shutdown() from another thread ends the wait:
  // EIdSocketError IdWsaEConnAborted. A peer that reset the connection fails it with the system's error,
  // on every system (a blocking send() under Wine is not woken by a reset).
  size_t Send(const void* data, size_t count, Deadline deadline);
  // Returns the bytes read; 0 means the peer closed. EIdSocketError on failure.
  size_t Receive(void* data, size_t count);
  // Moves up to `count` received bytes straight into the open file `file` (a native handle, see
  // rtl::TFileStream::NativeHandle) at its position, without a copy through user space, where the
  // system can (Linux: splice through a pipe). Call after WaitReadable said true. Returns the count (0:
  // the peer closed or Shutdown() was called, as Receive), or nothing when the system cannot do so
  // for this socket or file (no byte is lost; Receive goes on from there). EIdSocketError on failure;
  // rtl::EWriteError when the file takes no more: the system's text alone when it refused the bytes
  // (full, failing), else "Stream write error".
  std::optional<size_t> ReceiveToFile(std::intptr_t file, size_t count);
  // True as soon as there are bytes, an end of stream or an error to read (or a connection to accept);
  // false at the deadline. Retries interrupted waits with the time that is left.
  bool WaitReadable(Deadline deadline);

  // Ends every wait on another thread at once, whatever the system's shutdown() wakes: a WaitReadable
  // waiting or still to come returns true and Receive then reports the end (0). Also shuts both
  // directions down. The socket stays allocated until Close(). Safe to call while another thread waits
  // or reads.
  void Shutdown();
  // TCP keep-alive: the first probe after `idleSeconds` without traffic, then one every
  // kKeepAliveIntervalSeconds, so a peer or NAT that silently dropped the connection is found.
  void SetKeepAlive(int idleSeconds);
  // The keep-alive idle time in force (0: keep-alive off).
  int KeepAliveIdleSeconds() const;
  // Sets SO_LINGER 0 so Close sends a reset (tests use it to simulate a broken peer).
  void SetAbortiveClose();
  void Close();

  std::string LocalIP() const;
  uint16_t LocalPort() const;
  std::string PeerIP() const;
  uint16_t PeerPort() const;
  TIdIPVersion Version() const;
  // No socket buffer sizes are set: the system sizes them itself (its auto-tuning ends once a program
  // fixes SO_RCVBUF/SO_SNDBUF). The handlers' RecvBufferSize/SendBufferSize are piece sizes, not these.

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;

  // Closes what is open and creates a new socket of the version.
  void Open(TIdIPVersion version);
};

}  // namespace net
