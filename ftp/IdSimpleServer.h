// A single-connection listener: the active-mode data connection.
#pragma once

#include <functional>
#include <string>

#include "ftp/IdTCPConnection.h"
#include "platform/net/IdIOHandlerSocket.h"

class TIdSimpleServer : public TIdTCPConnection {
 public:
  explicit TIdSimpleServer(TComponent* AOwner = nullptr);
  std::string ClassName() const override { return "TIdSimpleServer"; }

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

  // Binds and listens through the attached socket handler (errors of TIdIOHandlerSocket::Listen). With
  // no handler attached it creates and owns a TIdIOHandlerStack; a handler that is not a socket handler
  // raises EIdException "IOHandler is not a socket handler.".
  void BeginListen();
  // The bound address and port ("" and 0 without a socket handler).
  std::string Binding_IP() const;
  int Binding_Port() const;
  // Waits for the one connection (BeginListen first when not yet listening); see
  // TIdIOHandlerSocket::AcceptOne. Afterwards the accepted connection is this connection's.
  bool Listen(int timeoutMs, const std::function<bool(const std::string&)>& acceptPeer,
              const std::function<bool()>& keepWaiting);

 private:
  TIdIOHandlerSocket& SocketHandler();
  bool listening_ = false;
  std::string boundIP_;
  int boundPort_ = 0;
  int boundPortMin_ = 0;
  int boundPortMax_ = 0;
  TIdIPVersion ipVersion_ = Id_IPv4;
};
