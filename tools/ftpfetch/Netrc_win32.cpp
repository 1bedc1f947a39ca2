// The netrc file on Windows: found through %NETRC%, %HOME% or %USERPROFILE%. Windows files carry access
// lists, not POSIX modes: there is no mode to check, and the user profile is private by default.
#include <cstdlib>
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
  return path + ".netrc";
}

std::string ReadNetrcFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw NetrcError(path + ": cannot be opened");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw NetrcError(path + ": cannot be read");
  return text.str();
}

}  // namespace ftpfetch
