// Fuzz target: the netrc parse of ftpfetch (--netrc reads a file the user, or whoever wrote it, made).
//
// Input: the first byte picks the host and user looked up; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "tools/ftpfetch/Netrc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kHosts[] = {"h", "ftp.example.org", "FTP.EXAMPLE.ORG", "[::1]"};
  static const char* const kUsers[] = {"", "u", "anonymous", "login"};
  const std::string host = kHosts[data[0] & 3];
  const std::string user = kUsers[(data[0] >> 2) & 3];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::optional<ftpfetch::NetrcLogin> found;
  try {
    found = ftpfetch::FindNetrcLogin(text, host, user);
  } catch (const ftpfetch::NetrcError& e) {
    FUZZ_CHECK(!e.Message().empty());
    return 0;
  }
  if (!found) return 0;
  // An entry for a named user is that user's or names no login.
  if (!user.empty() && found->login) FUZZ_CHECK(*found->login == user);
  // Every value is a piece of the file (quotes and escapes removed): never longer than it.
  FUZZ_CHECK(found->login.value_or("").size() <= text.size());
  FUZZ_CHECK(found->password.value_or("").size() <= text.size());
  return 0;
}
