// TIdFTP: the login sequences through the nine kinds of FTP proxy, and the name of the real server as
// given to a proxy.
#include "ftp/IdFTP.h"
#include "platform/rtl/SysUtils.h"

// Logs in to an FTP server through a proxy, choosing the command sequence by proxy type.
// AuthenticateUser enters here when a proxy type is set, and LogIn afterwards keeps the last reply
// as the login reply. Most sequences sign on to the proxy, name the real server, then sign on
// there. The server's name carries its port unless that is 21: host h on port 2121 gives "h:2121".
std::string TIdFTP::ProxyTargetAddress() const {
  if (Port() == 21) {
    return Host();
  }
  return Host() + ":" + rtl::IntToStr(Port());
}

void TIdFTP::LoginThroughProxy() {
  const TIdFtpProxySettings& proxy = proxySettings_;
  // Every command line is built by concatenation: user names and hosts are data, never a format.
  switch (proxy.ProxyType()) {
    case fpcmNone:
      break;  // handled by AuthenticateUser

    case fpcmUserSite:
      // An empty proxy user name skips the proxy's own sign-on.
      if (!proxy.UserName().empty()) {
        if (SendCommand("USER " + proxy.UserName(), {230, 331}) == 331) {
          SendCommand("PASS " + proxy.Password(), {230});
          AccountStep();
        }
      }
      // LoginPassword reads the reply to this USER, which may hold a one-time password challenge,
      // so no other command may come between it and PASS.
      if (SendCommand("USER " + username_ + "@" + ProxyTargetAddress(), {230, 232, 331}) == 331) {
        SendCommand("PASS " + LoginPassword(), {230, 331});
        AccountStep();
      }
      break;

    case fpcmSite:
      if (!proxy.UserName().empty()) {
        if (SendCommand("USER " + proxy.UserName(), {230, 331}) == 331) {
          SendCommand("PASS " + proxy.Password(), {230});
        }
      }
      // The empty code list accepts any reply, so USER follows whatever the answer is.
      SendCommand("SITE " + ProxyTargetAddress(), {});
      if (SendCommand("USER " + username_, {230, 232, 331}) == 331) {
        SendCommand("PASS " + LoginPassword(), {230, 332});
        AccountStep();
      }
      break;

    case fpcmOpen:
      if (!proxy.UserName().empty()) {
        if (SendCommand("USER " + proxy.UserName(), {230, 331}) == 331) {
          SendCommand("PASS " + proxy.Password(), {230, 332});
          AccountStep();
        }
      }
      SendCommand("OPEN " + ProxyTargetAddress(), {});
      if (SendCommand("USER " + username_, {230, 232, 331}) == 331) {
        SendCommand("PASS " + LoginPassword(), {230, 332});
        AccountStep();
      }
      break;

    case fpcmUserPass:
      // User joe, proxy user fw and host h on port 21 give "USER joe@fw@h".
      if (SendCommand("USER " + username_ + "@" + proxy.UserName() + "@" + ProxyTargetAddress(),
                      {230, 232, 331}) == 331) {
        const std::string password = LoginPassword();
        if (proxy.Password().empty()) {
          SendCommand("PASS " + password, {230, 332});
        } else {
          SendCommand("PASS " + password + "@" + proxy.Password(), {230, 332});
        }
        AccountStep();
      }
      break;

    case fpcmTransparent:
      if (!proxy.UserName().empty()) {
        if (SendCommand("USER " + proxy.UserName(), {230, 331}) == 331) {
          SendCommand("PASS " + proxy.Password(), {230, 332});
        }
      }
      // No command names the real server here.
      if (SendCommand("USER " + username_, {230, 232, 331}) == 331) {
        SendCommand("PASS " + LoginPassword(), {230, 332});
        AccountStep();
      }
      break;

    case fpcmUserHostFireWallID:
      // Trim removes the trailing space left by an empty proxy user name.
      if (SendCommand(rtl::Trim("USER " + username_ + "@" + ProxyTargetAddress() + " " + proxy.UserName()),
                      {230, 331}) == 331) {
        if (SendCommand("PASS " + LoginPassword(), {230, 232, 202, 332}) == 332) {
          // The proxy password travels as an account; a second 332 makes AccountStep send the
          // user's own.
          SendCommand("ACCT " + proxy.Password(), {230, 232, 332});
          AccountStep();
        }
      }
      break;

    case fpcmNovellBorder:
      if (SendCommand(rtl::Trim("USER " + proxy.UserName() + "$" + username_ + "$" + ProxyTargetAddress()),
                      {230, 331}) == 331) {
        if (SendCommand("PASS " + proxy.Password() + "$" + LoginPassword(), {230, 232, 202, 332}) == 332) {
          AccountStep();
        }
      }
      break;

    case fpcmHttpProxyWithFtp:
      throw EIdSocksServerCommandError();

    case fpcmCustomProxy:
      if (!OnCustomFTPProxy) {
        throw EIdFTPOnCustomFTPProxyRequired();
      }
      // The handler must run the whole login itself, as no command follows here.
      OnCustomFTPProxy(this);
      break;
  }
}
