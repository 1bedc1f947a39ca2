// Real FTP servers, Windows: a Windows program cannot start them (under wine they are Linux programs),
// so scripts/lib/tls-test-servers starts them before the tests, one per kind, TLS mode and certificate
// the tests use, and passes each one's port and served directory in the environment:
// QUARVEL_FTP_TEST_<KIND>[_<TLS>_<CERTIFICATE>]_PORT and _ROOT. The servers are shared by the tests of a
// run; each test uses files of its own names. Without them every server is unavailable. Their TLS
// servers never require session reuse (Wine's SChannel cannot resume a session).
#include <cctype>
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

RealFtpServer::RealFtpServer(RealFtpServerKind kind, RealFtpServerOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->kind = kind;
  std::string prefix = "QUARVEL_FTP_TEST_";
  for (char c : Name())
    prefix += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (options.tls != RealFtpTls::None) {
    // The certificate by its file name (localhost.pem: LOCALHOST).
    std::string cert = std::filesystem::path(options.certFile).stem().string();
    for (char& c : cert) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    prefix += (options.tls == RealFtpTls::Implicit ? "_IMPLICIT_" : "_EXPLICIT_") + cert;
  }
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
