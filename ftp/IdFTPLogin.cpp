// TIdFTP: LogIn, explicit TLS on the control connection with its failure rules, the direct "USER" /
// "PASS" / "ACCT" authentication, and the password and account helpers shared with the proxy logins.
#include "ftp/IdFTP.h"
#include "ftp/IdOTPCalculator.h"
#include "platform/net/IdIOHandlerSocket.h"
#include "platform/net/TlsEngine.h"
#include "platform/rtl/SysUtils.h"

namespace {

const char* const kAuthWords[] = {"TLS", "SSL", "TLS-C", "TLS-P"};

bool IsAuthAccepted(int code) { return code == 234 || code == 334; }

}  // namespace

void TIdFTP::LogIn() {
  controlChannelSecured_ = false;
  if (UseTLS() == utUseRequireTLS || UseTLS() == utUseExplicitTLS) {
    NegotiateControlTls();
  }
  if (!controlChannelSecured_) {
    ApplyTLSNotAvailableRule();
  }
  AuthenticateUser();
  loginReply_.CopyReplyFrom(LastReply());
  if (OnBannerAfterLogin) {
    OnBannerAfterLogin(this, rtl::LinesText(loginReply_.FormatReplyLines()));
  }
  DiscoverFeatures();
  ApplyTransferType();
}

void TIdFTP::NegotiateControlTls() {
  bool accepted = false;
  if (authCmd_ == tAuto) {
    for (const char* word : kAuthWords) {
      const int code = SendCommand(std::string("AUTH ") + word, {});
      if (IsAuthAccepted(code)) {
        accepted = true;
        break;
      }
      if (code < 500 || code > 999) {
        ApplyTLSRefusedRule();
        return;
      }
      // 5xx: this server does not know the word; try the next one.
    }
    if (!accepted) {
      return;  // every word refused: the not-available rule decides
    }
  } else {
    const int code = SendCommand(std::string("AUTH ") + kAuthWords[static_cast<int>(authCmd_) - 1], {});
    if (!IsAuthAccepted(code)) {
      ApplyTLSRefusedRule();
      return;
    }
  }
  auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(IOHandler());
  try {
    if (tls == nullptr) {
      // The UseTLS rules keep a TLS mode only with a TLS handler; without one no handshake can happen.
      throw EIdTLSClientTLSHandShakeFailed("SSL is not available on this server.");
    }
    tls->StartSSL();
  } catch (const net::ETlsError& e) {
    ApplyTLSHandshakeRule(e.Message());
  } catch (...) {
    // Any failure of the handshake, whatever its type, falls under the handshake rule.
    ApplyTLSHandshakeRule(std::string());
  }
  controlChannelSecured_ = true;
}

void TIdFTP::ApplyTLSRefusedRule() {
  if (UseTLS() == utUseRequireTLS) {
    if (IsConnected()) {
      CloseSession();
    }
    throw EIdTLSClientTLSNotAvailable("SSL is not available on this server.");
  }
  bool continueLogin = false;
  if (OnTLSCommandRefused) {
    OnTLSCommandRefused(this, continueLogin);
  }
  if (!continueLogin) {
    if (IsConnected()) {
      CloseSession();
    }
    throw EIdTLSClientTLSNotAvailable("Start SSL negotiation command failed.");
  }
}

void TIdFTP::ApplyTLSHandshakeRule(const std::string& reason) {
  if (UseTLS() != utUseRequireTLS) {
    bool continueLogin = false;
    if (OnTLSHandshakeError) {
      OnTLSHandshakeError(this, continueLogin);
    }
    if (continueLogin) {
      return;
    }
  }
  if (IsConnected()) {
    CloseSession();
  }
  // The TLS stack's reason (an untrusted or mismatched certificate, a pin that does not match) is what
  // the user needs to act on.
  throw EIdTLSClientTLSHandShakeFailed("SSL is not available on this server." +
                                       (reason.empty() ? std::string() : " (" + reason + ")"));
}

void TIdFTP::ApplyTLSNotAvailableRule() {
  if (UseTLS() != utUseRequireTLS) {
    if (!OnTLSNotAvailable) {
      return;
    }
    bool continueLogin = true;
    OnTLSNotAvailable(this, continueLogin);
    if (continueLogin) {
      return;
    }
  }
  if (IsConnected()) {
    CloseSession();
  }
  throw EIdTLSClientTLSNotAvailable("Start SSL negotiation command failed.");
}

void TIdFTP::AuthenticateUser() {
  if (proxySettings_.ProxyType() != fpcmNone) {
    LoginThroughProxy();
    return;
  }
  if (SendCommand("USER " + username_, {230, 232, 331}) != 331) {
    return;  // logged in without a password
  }
  SendCommand("PASS " + LoginPassword(), {230, 332});
  AccountStep();
}

void TIdFTP::AccountStep() {
  if (!AccountRequested()) {
    return;
  }
  if (!ObtainAccount()) {
    ReportUnexpectedReply();
  }
  SendCommand("ACCT " + account_, {202, 230, 500});
}

std::string TIdFTP::LoginPassword() {
  const std::string text = rtl::LinesText(LastReply().Text());
  if (IsOTPChallenge(text)) {
    return OTPResponse(text, password_);
  }
  return password_;
}

bool TIdFTP::AccountRequested() {
  if (LastReply().CodeNumber() == 332) {
    return true;
  }
  // A plain byte search, and deliberately so: the reply's bytes are the server's, not text in this
  // machine's code page, and servers that send more than ASCII send UTF-8 (RFC 2640), where no byte of a
  // multi-byte character is an ASCII letter, so the byte search is the character search. Searching by a
  // local double-byte code page's lead bytes would only guess at the server's encoding.
  return rtl::LinesText(LastReply().Text()).find("ACCOUNT") != std::string::npos && !account_.empty();
}

bool TIdFTP::ObtainAccount() {
  if (account_.empty() && OnNeedAccount) {
    OnNeedAccount(this, account_);
  }
  return !account_.empty();
}

bool TIdFTP::IsOTPChallenge(const std::string& text) const { return IdIsOTPChallenge(text); }

std::string TIdFTP::OTPResponse(const std::string& text, const std::string& passPhrase) const {
  return IdOTPResponse(text, passPhrase);
}
