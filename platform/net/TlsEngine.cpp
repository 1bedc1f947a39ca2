// The part of the TLS engine that does not depend on the system's TLS stack.
#include "platform/net/TlsEngine.h"

#include <cctype>

namespace net {

std::string NormalizePinSha256(const std::string& text) {
  std::string hex;
  for (char c : text) {
    if (c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw ETlsError("Invalid SHA-256 pin");
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (hex.size() != 64) throw ETlsError("Invalid SHA-256 pin");
  return hex;
}

std::string CertificateHostName(const std::string& host) {
  // DNS names compare without the root's empty label; ".." or a lone "." stays and fails as it should.
  if (host.size() > 1 && host.back() == '.' && host[host.size() - 2] != '.')
    return host.substr(0, host.size() - 1);
  return host;
}

}  // namespace net
