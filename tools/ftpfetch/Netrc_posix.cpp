// The netrc file on POSIX systems: found through $NETRC or $HOME, refused when others may read it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "Netrc.h"
#include "platform/rtl/Environment.h"

namespace ftpfetch {

std::string NetrcPath() {
  const std::optional<std::string> netrc = rtl::EnvironmentValue("NETRC");
  if (netrc && !netrc->empty()) return *netrc;
  const std::optional<std::string> home = rtl::EnvironmentValue("HOME");
  if (!home || home->empty()) throw NetrcError("no netrc file: neither NETRC nor HOME is set");
  std::string path = *home;
  if (path.back() != '/') path += '/';
  return path + ".netrc";
}

std::string ReadNetrcFile(const std::string& path) {
  // The checks and the read go through one descriptor: the file tested is the file read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw NetrcError(path + ": " + std::strerror(errno));
  std::string text;
  try {
    struct stat st {};
    if (fstat(fd, &st) != 0) throw NetrcError(path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw NetrcError(path + ": not a regular file");
    if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      throw NetrcError(path + " is open to other users (mode " + mode +
                       "); it holds passwords, so it is not used. Make it private: chmod 600 " + path);
    }
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw NetrcError(path + ": " + std::strerror(errno));
      if (got == 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return text;
}

}  // namespace ftpfetch
