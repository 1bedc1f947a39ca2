// Real FTP servers, Windows: neither server runs there, so every server reports itself unavailable.
#include "support/RealFtpServers.h"

namespace quarvel::test {

struct RealFtpServer::Impl {
  RealFtpServerKind kind;
  std::string reason;
  std::string root;
};

RealFtpServer::RealFtpServer(RealFtpServerKind kind, RealFtpServerOptions) : impl_(std::make_unique<Impl>()) {
  impl_->kind = kind;
  impl_->reason = Name() + " is not available on Windows";
}

RealFtpServer::~RealFtpServer() = default;

bool RealFtpServer::Available() const { return false; }
const std::string& RealFtpServer::Reason() const { return impl_->reason; }
RealFtpServerKind RealFtpServer::Kind() const { return impl_->kind; }
std::string RealFtpServer::Name() const {
  switch (impl_->kind) {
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
int RealFtpServer::Port() const { return 0; }
const std::string& RealFtpServer::Root() const { return impl_->root; }
void RealFtpServer::PutFile(const std::string&, const std::string&) const {}

}  // namespace quarvel::test
