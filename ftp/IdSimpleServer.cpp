// The single-connection listener over a socket I/O handler.
#include "ftp/IdSimpleServer.h"

#include <memory>

#include "platform/net/IdIOHandlerSocket.h"

// Accepts a single connection by handing the stored binding settings to a socket handler and then
// waiting on it. Listen calls BeginListen itself when needed; calling BeginListen first lets a
// caller read Binding_Port before waiting. SocketHandler serves both steps and creates a handler
// when none is attached.
TIdSimpleServer::TIdSimpleServer(TComponent* AOwner) : TIdTCPConnection(AOwner) {}

TIdIOHandlerSocket& TIdSimpleServer::SocketHandler() {
  if (!IOHandler()) SetManagedIOHandler(std::make_unique<TIdIOHandlerStack>());
  auto* socket = dynamic_cast<TIdIOHandlerSocket*>(IOHandler());
  if (!socket) throw EIdException("IOHandler is not a socket handler.");
  return *socket;
}

void TIdSimpleServer::BeginListen() {
  TIdIOHandlerSocket& socket = SocketHandler();
  socket.SetBoundIP(boundIP_);
  socket.SetBoundPort(boundPort_);
  socket.SetBoundPortMin(boundPortMin_);
  socket.SetBoundPortMax(boundPortMax_);
  socket.SetIPVersion(ipVersion_);
  socket.Listen();
  // Set only once listening has succeeded, so after an exception the next Listen call binds again.
  listening_ = true;
}

std::string TIdSimpleServer::Binding_IP() const {
  // Casts directly because SocketHandler could create a handler or raise.
  auto* socket = dynamic_cast<const TIdIOHandlerSocket*>(IOHandler());
  return socket ? socket->ListenIP() : std::string();
}

int TIdSimpleServer::Binding_Port() const {
  auto* socket = dynamic_cast<const TIdIOHandlerSocket*>(IOHandler());
  return socket ? socket->ListenPort() : 0;
}

bool TIdSimpleServer::Listen(int timeoutMs, const std::function<bool(const std::string&)>& acceptPeer,
                             const std::function<bool()>& keepWaiting) {
  if (!listening_) BeginListen();
  listening_ = false;  // the listening socket is gone after this wait, whatever its outcome
  return SocketHandler().AcceptOne(timeoutMs, acceptPeer, keepWaiting);
}
