// What both backends of the real FTP servers share.
#include "support/RealFtpServers.h"

namespace quarvel::test {

std::string RealFtpServer::Name() const {
  switch (Kind()) {
    case RealFtpServerKind::Vsftpd:
      return "vsftpd";
    case RealFtpServerKind::Pyftpdlib:
      return "pyftpdlib";
    case RealFtpServerKind::MiniFtps:
      break;
  }
  return "mini-ftps";
}
std::string RealFtpServer::Host() const { return "127.0.0.1"; }

}  // namespace quarvel::test
