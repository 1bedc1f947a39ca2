// TIdExplicitTLSClient: the UseTLS rule with its port moves, the handler check on attach and at the end
// of loading.
#include "ftp/IdExplicitTLSClientServerBase.h"

#include "platform/net/IdIOHandlerSocket.h"

namespace {

bool IsTLSHandler(TIdIOHandler* handler) {
  return dynamic_cast<TIdSSLIOHandlerSocketBase*>(handler) != nullptr;
}

}  // namespace

TIdExplicitTLSClient::TIdExplicitTLSClient(TComponent* AOwner) : TIdTCPClientCustom(AOwner) {}

TIdExplicitTLSClient::~TIdExplicitTLSClient() = default;

void TIdExplicitTLSClient::SetUseTLS(TIdUseTLS value) {
  // Checked before the loading state: a connected client never changes how its channel is protected.
  if (IsConnected()) {
    throw EIdTLSClientCanNotSetWhileConnected();
  }
  if (IsLoading()) {
    // The handler may not be attached yet; Loaded() checks it once all settings are in.
    useTLS_ = value;
    return;
  }
  if (value != utNoTLSSupport && !IsTLSHandler(IOHandler())) {
    throw EIdTLSClientSSLIOHandlerRequred();
  }
  if (value != useTLS_) {
    // Only the two standard ports move; a port chosen by the user stays.
    if (value == utUseImplicitTLS) {
      if (Port() == regularPort_) {
        SetPort(implicitTLSPort_);
      }
    } else if (Port() == implicitTLSPort_) {
      SetPort(regularPort_);
    }
    useTLS_ = value;
  }
  if (value == utNoTLSSupport) {
    ResetTLSSettings();
  }
}

void TIdExplicitTLSClient::SetIOHandler(TIdIOHandler* handler) {
  if (handler == IOHandler()) return;
  TIdTCPClientCustom::SetIOHandler(handler);
  if (!IsTLSHandler(IOHandler()) && useTLS_ != utNoTLSSupport) {
    SetUseTLS(utNoTLSSupport);
  }
}

void TIdExplicitTLSClient::Loaded() {
  TIdTCPClientCustom::Loaded();
  // A stored TLS mode is only usable with a TLS-capable handler; without one it falls back in full.
  if (!IsTLSHandler(IOHandler())) {
    SetUseTLS(utNoTLSSupport);
  }
}
