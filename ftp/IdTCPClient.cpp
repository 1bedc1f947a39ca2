// The TCP client: connect settings handed to the I/O handler, and the connect.
#include "ftp/IdTCPClient.h"

#include <memory>

#include "platform/net/IdIOHandlerSocket.h"
#include "platform/rtl/CleanUp.h"

TIdTCPClientCustom::TIdTCPClientCustom(TComponent* AOwner) : TIdTCPConnection(AOwner) {}

void TIdTCPClientCustom::SetHost(const std::string& v) {
  host_ = v;
  if (IOHandler()) IOHandler()->SetHost(v);
}

void TIdTCPClientCustom::SetPort(int v) {
  port_ = v;
  if (IOHandler()) IOHandler()->SetPort(v);
}

void TIdTCPClientCustom::SetConnectTimeout(int v) {
  connectTimeout_ = v;
  if (IOHandler()) IOHandler()->SetConnectTimeout(v);
}

int TIdTCPClientCustom::ReadTimeout() const {
  return IOHandler() ? IOHandler()->ReadTimeout() : storedReadTimeout_;
}

void TIdTCPClientCustom::SetReadTimeout(int v) {
  storedReadTimeout_ = v;
  if (IOHandler()) IOHandler()->SetReadTimeout(v);
}

void TIdTCPClientCustom::SetBoundIP(const std::string& v) {
  boundIP_ = v;
  if (auto* socket = dynamic_cast<TIdIOHandlerSocket*>(IOHandler())) socket->SetBoundIP(v);
}

void TIdTCPClientCustom::SetBoundPort(int v) {
  boundPort_ = v;
  if (auto* socket = dynamic_cast<TIdIOHandlerSocket*>(IOHandler())) socket->SetBoundPort(v);
}

void TIdTCPClientCustom::SetIPVersion(TIdIPVersion v) {
  ipVersion_ = v;
  if (auto* socket = dynamic_cast<TIdIOHandlerSocket*>(IOHandler())) socket->SetIPVersion(v);
}

void TIdTCPClientCustom::SetIOHandler(TIdIOHandler* handler) {
  // The handler already attached keeps whatever was set on it since.
  if (handler == IOHandler()) return;
  TIdTCPConnection::SetIOHandler(handler);
  if (!IOHandler()) return;
  IOHandler()->SetHost(host_);
  IOHandler()->SetPort(port_);
  IOHandler()->SetConnectTimeout(connectTimeout_);
  IOHandler()->SetReadTimeout(storedReadTimeout_);
  if (auto* socket = dynamic_cast<TIdIOHandlerSocket*>(IOHandler())) {
    socket->SetBoundIP(boundIP_);
    socket->SetBoundPort(boundPort_);
    socket->SetIPVersion(ipVersion_);
    socket->OnBeforeBind = OnBeforeBind;
    socket->OnAfterBind = OnAfterBind;
  }
}

void TIdTCPClientCustom::Connect() {
  // Open means open and not found closed by the peer: a socket the peer has closed is closed by the
  // connected test, and a reconnect must not be refused for a goodbye reply still buffered from the
  // previous session.
  if (IOHandler() && IOHandler()->Opened() && IOHandler()->Connected()) throw EIdAlreadyConnected();
  if (!IOHandler()) {
    auto handler = std::make_unique<TIdIOHandlerStack>();
    handler->OnStatus = OnStatus;
    SetManagedIOHandler(std::move(handler));
  }
  TIdIOHandler* handler = IOHandler();
  // The connect goes where the client says, whatever was set on the handler directly since it was
  // attached. The read time-out is the exception: the client reads it from the handler.
  handler->SetHost(host_);
  handler->SetPort(port_);
  handler->SetConnectTimeout(connectTimeout_);
  if (auto* socket = dynamic_cast<TIdIOHandlerSocket*>(handler)) {
    socket->SetBoundIP(boundIP_);
    socket->SetBoundPort(boundPort_);
    socket->SetIPVersion(ipVersion_);
    // Cleared events too: a handler must not keep calling what the client no longer names.
    socket->OnBeforeBind = OnBeforeBind;
    socket->OnAfterBind = OnAfterBind;
  }
  rtl::CleanUpOnFailure([handler] { handler->Open(); },
                        [this, handler] {
                          handler->Close();
                          ReleaseManagedIOHandler();
                        });
  // The client's own report, so that its OnStatus hears it whoever owns the handler.
  ReportStatus(hsConnected);
  if (OnConnected) OnConnected(this);
}
