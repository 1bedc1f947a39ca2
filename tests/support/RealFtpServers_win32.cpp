// Real FTP servers, Windows: a Windows program cannot start them (under wine they are Linux programs),
// so scripts/lib/tls-test-servers starts them before the tests and passes each one's port and served
// directory in the environment (QUARVEL_FTP_TEST_<NAME>_PORT, _ROOT). The servers are shared by the
// tests of a run; each test uses files of its own names. Without them every server is unavailable.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/RealFtpServers.h"

namespace quarvel::test {

namespace {

std::string Env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : "";
}

}  // namespace

struct RealFtpServer::Impl {
  RealFtpServerKind kind;
  std::string reason;
  std::string root;
  int port = 0;
};

RealFtpServer::RealFtpServer(RealFtpServerKind kind, RealFtpServerOptions) : impl_(std::make_unique<Impl>()) {
  impl_->kind = kind;
  const std::string prefix =
      kind == RealFtpServerKind::Vsftpd ? "QUARVEL_FTP_TEST_VSFTPD" : "QUARVEL_FTP_TEST_PYFTPDLIB";
  impl_->port = std::atoi(Env(prefix + "_PORT").c_str());
  impl_->root = Env(prefix + "_ROOT");
  if (impl_->port <= 0 || impl_->root.empty()) {
    impl_->root.clear();
    impl_->reason =
        Name() + " is not available: " + prefix +
        "_PORT is not set (scripts/lib/wine-ctest starts the servers with scripts/lib/tls-test-servers)";
  }
}

RealFtpServer::~RealFtpServer() = default;

bool RealFtpServer::Available() const { return impl_->reason.empty(); }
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
int RealFtpServer::Port() const { return impl_->port; }
const std::string& RealFtpServer::Root() const { return impl_->root; }

void RealFtpServer::PutFile(const std::string& relativePath, const std::string& bytes) const {
  const std::filesystem::path path = std::filesystem::path(impl_->root) / relativePath;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quarvel::test
