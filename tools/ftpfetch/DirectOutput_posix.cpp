// Opening a special file for direct output on POSIX systems: errno is the system's own error code.
#include <cerrno>

#include "DirectOutput.h"
#include "platform/rtl/Exception.h"

namespace ftpfetch {

std::FILE* OpenDirectOutputFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    throw rtl::EFCreateError("Cannot create file \"" + rtl::ExpandFileName(path) + "\". " +
                             rtl::SysErrorMessage(errno));
  }
  return file;
}

}  // namespace ftpfetch
