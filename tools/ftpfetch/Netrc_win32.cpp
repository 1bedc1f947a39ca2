// The netrc file on Windows: found through %NETRC%, %HOME% or %USERPROFILE% (.netrc, else _netrc).
// Windows files carry access lists, not POSIX modes: there is no mode to check, and the user profile
// is private by default.
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Netrc.h"

namespace ftpfetch {

std::string NetrcPath() {
  const char* netrc = std::getenv("NETRC");
  if (netrc && *netrc) return netrc;
  const char* home = std::getenv("HOME");
  if (!home || !*home) home = std::getenv("USERPROFILE");
  if (!home || !*home) throw NetrcError("no netrc file: neither NETRC, HOME nor USERPROFILE is set");
  std::string path = home;
  if (path.back() != '/' && path.back() != '\\') path += '\\';
  // Windows tools have long used _netrc, names with a leading dot being awkward there.
  if (GetFileAttributesA((path + ".netrc").c_str()) == INVALID_FILE_ATTRIBUTES &&
      GetFileAttributesA((path + "_netrc").c_str()) != INVALID_FILE_ATTRIBUTES)
    return path + "_netrc";
  return path + ".netrc";
}

std::string ReadNetrcFile(const std::string& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw NetrcError(path + ": " + (errno != 0 ? std::strerror(errno) : "cannot be opened"));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw NetrcError(path + ": cannot be read");
  return text.str();
}

}  // namespace ftpfetch
