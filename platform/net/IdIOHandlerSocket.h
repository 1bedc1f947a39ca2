// The I/O handler over a TCP socket (client connect, and the listener side of active data
// connections), with its two thin descendants: the default handler and the TLS-capable base.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/IdIOHandler.h"
#include "platform/net/Socket.h"

// A handler over a TCP socket: the client connect, and the listener side for active data connections.
class TIdIOHandlerSocket : public TIdIOHandler {
 public:
  explicit TIdIOHandlerSocket(TComponent* AOwner = nullptr);
  ~TIdIOHandlerSocket() override;
  std::string ClassName() const override { return "TIdIOHandlerSocket"; }

  const std::string& BoundIP() const { return boundIP_; }
  void SetBoundIP(const std::string& v) { boundIP_ = v; }
  int BoundPort() const { return boundPort_; }
  void SetBoundPort(int v) { boundPort_ = v; }
  int BoundPortMin() const { return boundPortMin_; }
  void SetBoundPortMin(int v) { boundPortMin_ = v; }
  int BoundPortMax() const { return boundPortMax_; }
  void SetBoundPortMax(int v) { boundPortMax_ = v; }
  TIdIPVersion IPVersion() const { return ipVersion_; }
  void SetIPVersion(TIdIPVersion v) { ipVersion_ = v; }
  TNotifyEvent OnBeforeBind;
  TNotifyEvent OnAfterBind;

  // TCP client connect to Host():Port(): EIdHostRequired / EIdPortRequired for an empty host / port 0;
  // reports hsResolving "Resolving hostname %s." (names only) and hsConnecting "Connecting to %s." (the
  // address); "Connected." is the client's report (TIdTCPClientCustom::Connect). EIdSocketError when
  // resolving or connecting fails (the socket is then closed). Close() from another thread ends a
  // connect in progress at once: EIdClosedSocket.
  void Open() override;
  bool Opened() const override;
  void Close() override;
  // Close() for good, for a handler that another thread gives up on while its owner may be about to
  // open it: an Open() still to come raises EIdClosedSocket instead of connecting.
  void Abandon();
  bool WaitReadable(int timeoutMs) override;

  // Listener side (single connection): binds BoundIP and BoundPort, or the range BoundPortMax down to
  // BoundPortMin, or a system port, and listens (backlog 15). Errors: EIdCouldNotBindSocket,
  // EIdInvalidPortRange, EIdCanNotBindPortInRange (messages with min and max).
  void Listen();
  // Waits for one connection (rounds of 1000 ms, until `timeoutMs` passes (<= 0: no limit) or
  // `keepWaiting`, asked before each round while no connection is pending, says no);
  // takes it only when `acceptPeer` says yes (others are closed at once), closes the listening socket,
  // and from then on reads and writes the accepted connection. Returns false when the wait ended
  // without a connection.
  bool AcceptOne(int timeoutMs, const std::function<bool(const std::string& peerIP)>& acceptPeer,
                 const std::function<bool()>& keepWaiting);
  std::string ListenIP() const;
  int ListenPort() const;

  // Addresses of the open connection.
  std::string LocalIP() const;
  int LocalPort() const;
  std::string PeerIP() const;
  int PeerPort() const;
  // TCP keep-alive idle time of the open connection (IdKeepAliveIdleSeconds once open; 0: off).
  int KeepAliveIdleSeconds() const;

 protected:
  size_t ReadFromSource(net::Deadline deadline) override;
  void WriteDirect(const void* data, size_t count) override;
  // For handlers that transform the bytes (TLS): waits until the deadline and receives at most
  // `capacity` bytes into `data`, leaving the receive buffer alone. Returns the count; 0 when the deadline
  // passed, or when the connection ended (`ended` set: the peer closed, or Close() came from another
  // thread). EIdClosedSocket when the socket is not open; EIdSocketError on failure.
  size_t ReceiveRaw(char* data, size_t capacity, net::Deadline deadline, bool& ended);
  std::optional<size_t> ReadDirectToFile(rtl::TFileStream& file, size_t maxCount,
                                         net::Deadline deadline) override;
  bool NeverOpened() const override;

 private:
  std::string boundIP_;
  int boundPort_ = 0;
  int boundPortMin_ = 0;
  int boundPortMax_ = 0;
  TIdIPVersion ipVersion_ = Id_IPv4;
  mutable std::mutex socketMutex_;  // guards open/close against Close() from another thread
  net::Socket socket_;
  net::Socket listener_;
  std::atomic<bool> open_{false};
  // Close() from another thread must not close a descriptor the owner thread is using (it could be
  // reused at once by a new socket): it shuts the socket down and leaves the close to the last user.
  class SocketUse;
  int users_ = 0;                       // threads inside a socket call (guarded by socketMutex_)
  bool closeSocketDeferred_ = false;    // guarded by socketMutex_
  bool closeListenerDeferred_ = false;  // guarded by socketMutex_
  std::atomic<bool> listening_{false};
  bool everOpened_ = false;  // tells "never opened" from "closed"
  bool abandoned_ = false;   // Abandon(): no more Open (guarded by socketMutex_)
  std::string listenIP_;
  int listenPort_ = 0;
  std::vector<char> scratch_;  // one socket read

  void CloseLocked(net::Socket& s, bool& deferred);
};

// The default I/O handler that a connection creates for itself.
class TIdIOHandlerStack : public TIdIOHandlerSocket {
 public:
  using TIdIOHandlerSocket::TIdIOHandlerSocket;
  std::string ClassName() const override { return "TIdIOHandlerStack"; }
};

// The TLS-capable handler class the TLS rules test for; TIdSSLIOHandlerSocketTLS (IdSSLIOHandlerSocketTLS.h)
// speaks TLS through the system's own stack.
class TIdSSLIOHandlerSocketBase : public TIdIOHandlerStack {
 public:
  using TIdIOHandlerStack::TIdIOHandlerStack;
  std::string ClassName() const override { return "TIdSSLIOHandlerSocketBase"; }
  // Clear-text mode (true) until StartSSL; CCC switches back to pass-through.
  bool PassThrough() const { return passThrough_; }
  virtual void SetPassThrough(bool v) { passThrough_ = v; }
  // Set before connecting: negotiate TLS as part of the connect (implicit TLS).
  bool IsPeer() const { return isPeer_; }
  void SetIsPeer(bool v) { isPeer_ = v; }
  // Leaves clear-text mode and performs the handshake on the open connection; raises on failure.
  virtual void StartSSL() = 0;
  // A copy for a data connection, TLS not yet active.
  virtual std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone(TComponent* AOwner) const = 0;

 protected:
  // Only clear text may go from the socket straight into a file; a descendant cannot change that.
  std::optional<size_t> ReadDirectToFile(rtl::TFileStream& file, size_t maxCount,
                                         net::Deadline deadline) final {
    if (!PassThrough()) return std::nullopt;
    return TIdIOHandlerStack::ReadDirectToFile(file, maxCount, deadline);
  }

 private:
  bool passThrough_ = true;
  bool isPeer_ = false;
};
