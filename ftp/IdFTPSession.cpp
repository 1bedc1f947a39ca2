// TIdFTP: OpenSession (connect, greeting, login and the conversation after it) and the goodbye step of
// CloseSession ("QUIT").
#include <mutex>

#include "ftp/IdFTP.h"
#include "platform/net/IdIOHandlerSocket.h"
#include "platform/rtl/CleanUp.h"
#include "platform/rtl/SysUtils.h"

namespace {}  // namespace

void TIdFTP::OpenSession() {
  std::lock_guard<TIdRecursiveTimedLock> control(controlMutex_);
  transferMode_ = dmStream;
  serverTimeZone_.SetGMTOffsetAvailable(false);
  controlChannelSecured_ = false;
  controlChannelCleared_ = false;
  if (useExtensionDataPort_) {
    extendedDataPortInUse_ = true;
  }

  // A failure of the close itself replaces the one that was ending the open.
  rtl::CleanUpOnFailure([this] { OpenAndLogIn(); }, [this] { CloseSession(true); });
}

void TIdFTP::ConnectControl() {
  // The connect goes to the proxy when one is named (a transparent proxy sits on the way to the real
  // server and is not addressed); the login and the caller must still see the real server.
  const std::string savedHost = Host();
  const int savedPort = Port();
  rtl::CleanUpAfter(
      [this] {
        const TIdFtpProxyType proxyType = proxySettings_.ProxyType();
        if (proxyType != fpcmNone && proxyType != fpcmTransparent && !proxySettings_.Host().empty()) {
          SetHost(proxySettings_.Host());
          SetPort(proxySettings_.Port());
        }
        if (UseTLS() == utUseImplicitTLS) {
          controlChannelSecured_ = true;
        }
        if (auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(IOHandler())) {
          const bool implicit = UseTLS() == utUseImplicitTLS;
          tls->SetIsPeer(implicit);
          tls->SetPassThrough(!implicit);
        }
        TIdExplicitTLSClient::Connect();
      },
      [&] {
        SetHost(savedHost);
        SetPort(savedPort);
      });
}

void TIdFTP::OpenAndLogIn() {
  ConnectControl();
  ReadReply({220});
  GreetingReply().CopyReplyFrom(LastReply());
  if (OnBannerBeforeLogin) {
    OnBannerBeforeLogin(this, rtl::LinesText(GreetingReply().FormatReplyLines()));
  }
  if (!autoLogin_) {
    return;
  }
  LogIn();
  if (OnAfterClientLogin) {
    OnAfterClientLogin(this);
  }
  if (tryNATFastTrack_) {
    EnterNatFastTrack();
  }
  if (UseTLS() == utUseImplicitTLS) {
    controlChannelSecured_ = true;  // LogIn cleared it
  }
  if (SendCommand("SYST", {}) == 500) {
    systemDescription_ = "Unknown";
  } else {
    const auto& text = LastReply().Text();
    systemDescription_ = text.empty() ? std::string() : text.front();
  }
  if (ZoneQueryWanted() && !machineListingsUsable_) {
    QueryServerZone();
  }
  ReportStatus(ftpReady, "Connection established");
}

void TIdFTP::CloseSession(bool notifyPeer) {
  std::lock_guard<TIdRecursiveTimedLock> control(controlMutex_);
  TIdTCPConnection::CloseSession(notifyPeer);
}

void TIdFTP::NotifyPeerBeforeClose() {
  TIdIOHandler* handler = IOHandler();
  if (handler == nullptr) {
    return;
  }
  size_t unreadBeforeQuit = handler->ReceiveBufferSize();
  if (handler->Connected()) {
    unreadBeforeQuit = handler->ReceiveBufferSize();
    TraceCommand("QUIT");
    handler->WriteLine("QUIT");
  }
  // The goodbye is taken only when it arrives at once: closing must not hang on a slow server. The
  // connected test may already have taken a quick goodbye in: bytes that came after "QUIT" have arrived
  // as surely as bytes still waiting on the socket.
  if (handler->Connected() &&
      (handler->ReceiveBufferSize() > unreadBeforeQuit || handler->WaitReadable(10))) {
    ReceiveReply();
  }
}
