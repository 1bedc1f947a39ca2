// File kinds on POSIX systems: stat's file type.
#include <sys/stat.h>

#include "platform/rtl/FileKind.h"

namespace rtl {

bool IsSpecialFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace rtl
