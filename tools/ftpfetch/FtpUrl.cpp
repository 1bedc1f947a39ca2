// Parsing of ftp:// URLs and the local name of a remote path.
#include "FtpUrl.h"

#include <cctype>

namespace ftpfetch {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // Only `text` is lowered, so `prefix` must be given in lower case. The cast keeps bytes above
    // 127 from reaching tolower as negative values, which is undefined.
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

int ParsePort(const std::string& text, const std::string& url) {
  // Five digits at most keep the sum within 99999, so `port` cannot overflow; the range check
  // below then rejects 0 and 65536 upwards.
  if (text.empty() || text.size() > 5) throw UrlError("invalid port in URL: " + url);
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw UrlError("invalid port in URL: " + url);
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) throw UrlError("invalid port in URL: " + url);
  return port;
}

}  // namespace

std::string PercentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A digit past the end counts as -1, just like a non-hex character, so "%4" at the end of the
    // text is refused. "%2F" gives 2 * 16 + 15 = 47, a slash.
    const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
    if (high < 0 || low < 0) throw UrlError("invalid percent escape in URL: " + text);
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

bool IsSafeCommandArgument(const std::string& text) {
  // The explicit length 3 keeps the NUL in the search set; without it the string would stop before
  // that character.
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool IsImplicitTlsUrl(const std::string& text) { return StartsWithNoCase(text, "ftps://"); }

FtpUrl ParseFtpUrl(const std::string& text) {
  FtpUrl url;
  std::string rest;
  if (StartsWithNoCase(text, "ftp://")) {
    rest = text.substr(6);
  } else if (IsImplicitTlsUrl(text)) {
    rest = text.substr(7);
    url.implicitTls = true;
    // Set before the authority is read, so that an explicit port further down replaces it.
    url.port = 990;
  } else {
    throw UrlError("not an ftp:// or ftps:// URL: " + text);
  }
  const size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) url.path = PercentDecode(rest.substr(slash + 1));

  // The last "@" separates, so a raw "@" may stand in the user name: "a@b@host" gives user "a@b".
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string userInfo = authority.substr(0, at);
    // Tested before decoding: a raw colon would start a password, while "%3A" remains a legal part
    // of the name.
    if (userInfo.find(':') != std::string::npos) {
      throw UrlError("a password in the URL is not accepted; use the password environment variable");
    }
    url.user = PercentDecode(userInfo);
    if (url.user.empty()) throw UrlError("empty user name in URL: " + text);
    authority = authority.substr(at + 1);
  }

  std::string portText;
  // Brackets are handled first because the address itself holds colons: "[::1]:2121" gives host
  // "::1" and port 2121.
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) throw UrlError("unclosed IPv6 address in URL: " + text);
    url.host = authority.substr(1, close - 1);
    url.ipv6 = true;
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') throw UrlError("invalid host in URL: " + text);
      portText = after.substr(1);
      url.port = ParsePort(portText, text);
    }
  } else {
    const size_t colon = authority.find(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string::npos) url.port = ParsePort(authority.substr(colon + 1), text);
  }
  if (url.host.empty()) throw UrlError("no host in URL: " + text);
  // The host and user travel in command lines too (a proxy's "USER user@host", "SITE host", "OPEN
  // host"), so they are held to the same rule as the path, raw or encoded.
  if (!IsSafeCommandArgument(url.user) || !IsSafeCommandArgument(url.host) ||
      !IsSafeCommandArgument(url.path)) {
    throw UrlError("the URL holds a line break or NUL");
  }
  return url;
}

std::string LocalNameFor(const std::string& remotePath) {
  // Both separators cut, so "a/b\c.txt" yields "c.txt"; a path ending in a separator leaves an
  // empty name and throws.
  const size_t cut = remotePath.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? remotePath : remotePath.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") {
    throw UrlError("the URL names no file to save; give one with --output");
  }
  return name;
}

}  // namespace ftpfetch
