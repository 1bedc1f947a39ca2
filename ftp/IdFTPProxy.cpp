// TIdFTP: the login sequences through the nine kinds of FTP proxy, and the name of the real server as
// given to a proxy.
#include "ftp/IdFTP.h"
#include "platform/rtl/SysUtils.h"

namespace {

using Codes = std::vector<int16_t>;

}  // namespace

std::string TIdFTP::ProxyTargetAddress() const {
  if (Port() == 21) {
    return Host();
  }
  return Host() + ":" + rtl::IntToStr(Port());
}

void TIdFTP::LoginThroughProxy() {
  const TIdFtpProxySettings& proxy = *proxySettings_;
  // Every command line is built by concatenation: user names and hosts are data, never a format.
  switch (proxy.ProxyType()) {
    case fpcmNone:
      break;  // handled by AuthenticateUser

    case fpcmUserSite:
      if (!proxy.UserName().empty()) {
        if (SendCommand("USER " + proxy.UserName(), Codes{230, 331}) == 331) {
          SendCommand("PASS " + proxy.Password(), Codes{230});
          AccountStep();
        }
      }
      if (SendCommand("USER " + username_ + "@" + ProxyTargetAddress(), Codes{230, 232, 331}) == 331) {
        SendCommand("PASS " + LoginPassword(), Codes{230, 331});
        AccountStep();
      }
      break;

    case fpcmSite:
      if (!proxy.UserName().empty()) {
        if (SendCommand("USER " + proxy.UserName(), Codes{230, 331}) == 331) {
          SendCommand("PASS " + proxy.Password(), Codes{230});
        }
      }
      SendCommand("SITE " + ProxyTargetAddress());
      if (SendCommand("USER " + username_, Codes{230, 232, 331}) == 331) {
        SendCommand("PASS " + LoginPassword(), Codes{230, 332});
        AccountStep();
      }
      break;

    case fpcmOpen:
      if (!proxy.UserName().empty()) {
        if (SendCommand("USER " + proxy.UserName(), Codes{230, 331}) == 331) {
          SendCommand("PASS " + proxy.Password(), Codes{230, 332});
          AccountStep();
        }
      }
      SendCommand("OPEN " + ProxyTargetAddress());
      if (SendCommand("USER " + username_, Codes{230, 232, 331}) == 331) {
        SendCommand("PASS " + LoginPassword(), Codes{230, 332});
        AccountStep();
      }
      break;

    case fpcmUserPass:
      if (SendCommand("USER " + username_ + "@" + proxy.UserName() + "@" + ProxyTargetAddress(),
                      Codes{230, 232, 331}) == 331) {
        const std::string password = LoginPassword();
        if (proxy.Password().empty()) {
          SendCommand("PASS " + password, Codes{230, 332});
        } else {
          SendCommand("PASS " + password + "@" + proxy.Password(), Codes{230, 332});
        }
        AccountStep();
      }
      break;

    case fpcmTransparent:
      if (!proxy.UserName().empty()) {
        if (SendCommand("USER " + proxy.UserName(), Codes{230, 331}) == 331) {
          SendCommand("PASS " + proxy.Password(), Codes{230, 332});
        }
      }
      if (SendCommand("USER " + username_, Codes{230, 232, 331}) == 331) {
        SendCommand("PASS " + LoginPassword(), Codes{230, 332});
        AccountStep();
      }
      break;

    case fpcmUserHostFireWallID:
      if (SendCommand(rtl::Trim("USER " + username_ + "@" + ProxyTargetAddress() + " " + proxy.UserName()),
                      Codes{230, 331}) == 331) {
        if (SendCommand("PASS " + LoginPassword(), Codes{230, 232, 202, 332}) == 332) {
          SendCommand("ACCT " + proxy.Password(), Codes{230, 232, 332});
          AccountStep();
        }
      }
      break;

    case fpcmNovellBorder:
      if (SendCommand(rtl::Trim("USER " + proxy.UserName() + "$" + username_ + "$" + ProxyTargetAddress()),
                      Codes{230, 331}) == 331) {
        if (SendCommand("PASS " + proxy.Password() + "$" + LoginPassword(), Codes{230, 232, 202, 332}) ==
            332) {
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
      OnCustomFTPProxy(this);
      break;
  }
}
