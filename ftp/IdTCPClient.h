// A TCP client connection: the connect settings and the connect itself.
#pragma once

#include <string>

#include "ftp/IdTCPConnection.h"
#include "platform/net/IdIOHandlerSocket.h"

class TIdTCPClientCustom : public TIdTCPConnection {
 public:
  explicit TIdTCPClientCustom(TComponent* AOwner = nullptr);
  std::string ClassName() const override { return "TIdTCPClientCustom"; }

  // Each setting is stored and handed at once to an attached handler.
  const std::string& Host() const { return host_; }
  virtual void SetHost(const std::string& v);
  int Port() const { return port_; }
  virtual void SetPort(int v);
  int ConnectTimeout() const { return connectTimeout_; }
  void SetConnectTimeout(int v);
  // Reads the attached handler's value, or the stored one when none is attached.
  int ReadTimeout() const;
  void SetReadTimeout(int v);
  const std::string& BoundIP() const { return boundIP_; }
  void SetBoundIP(const std::string& v);
  int BoundPort() const { return boundPort_; }
  void SetBoundPort(int v);
  TIdIPVersion IPVersion() const { return ipVersion_; }
  virtual void SetIPVersion(TIdIPVersion v);
  TNotifyEvent OnConnected;
  TNotifyEvent OnBeforeBind;
  TNotifyEvent OnAfterBind;

  // Hands host, port and time-outs (and for socket handlers the binding settings and the bind events)
  // to the handler. Attaching the handler already attached does nothing.
  void SetIOHandler(TIdIOHandler* handler) override;

  // The platform connect: EIdAlreadyConnected when open; creates and owns a default TIdIOHandlerStack
  // (given this client's OnStatus, for its "Resolving"/"Connecting" reports) when none is attached;
  // EIdHostRequired / EIdPortRequired; socket errors. On failure closes the handler and drops one it
  // created itself. Once open, reports hsConnected "Connected." itself, then calls OnConnected.
  virtual void Connect();

 protected:
  int storedReadTimeout_ = -1;

 private:
  std::string host_;
  int port_ = 0;
  int connectTimeout_ = 0;
  std::string boundIP_;
  int boundPort_ = 0;
  TIdIPVersion ipVersion_ = Id_IPv4;
};

class TIdTCPClient : public TIdTCPClientCustom {
 public:
  explicit TIdTCPClient(TComponent* AOwner = nullptr) : TIdTCPClientCustom(AOwner) { CreateReplies(); }
  std::string ClassName() const override { return "TIdTCPClient"; }
};
