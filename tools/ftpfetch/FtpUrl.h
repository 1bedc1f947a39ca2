// ftp:// URLs as ftpfetch takes them: ftp://[USER@]HOST[:PORT]/PATH, IPv6 hosts in brackets; ftps://
// for implicit TLS.
#pragma once

#include <stdexcept>
#include <string>

namespace ftpfetch {

// A URL that cannot be used; the message says why (a usage error).
class UrlError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct FtpUrl {
  std::string user;          // percent-decoded; empty when the URL names none
  std::string host;          // without brackets
  bool ipv6 = false;         // the host was given in brackets
  int port = 21;             // 990 for ftps:// when the URL names none
  std::string path;          // percent-decoded text after the "/" that ends the host part
  bool implicitTls = false;  // an ftps:// URL
};

// Decodes %XX escapes. UrlError for a broken escape.
std::string PercentDecode(const std::string& text);

// Parses `text` (ftp:// or ftps://, the scheme in any case). A password in the URL is refused (passwords
// never go on a command line), and so are a host, user name or path holding CR, LF or NUL (raw or
// percent-encoded): they would end an FTP command early and let the URL append commands of its own.
FtpUrl ParseFtpUrl(const std::string& text);

// True when `text` starts with "ftps://" (any case): the session needs a TLS handler.
bool IsImplicitTlsUrl(const std::string& text);

// The local file name for a remote path: its last segment. UrlError when that is empty, "." or "..".
std::string LocalNameFor(const std::string& remotePath);

// True when `text` can go into one FTP command line as it stands (no CR, LF or NUL).
bool IsSafeCommandArgument(const std::string& text);

}  // namespace ftpfetch
