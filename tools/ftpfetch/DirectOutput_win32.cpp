// Opening a special file for direct output on Windows. Through CreateFileW, not fopen: the name may
// lie outside the ANSI code page, and the C runtime's errno is no Win32 error code (errno 13 would
// read as "The data is invalid"), while GetLastError gives the system's own reason.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "DirectOutput.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/WideText_win32.h"

namespace ftpfetch {

std::FILE* OpenDirectOutputFile(const std::string& path) {
  // The object exists (it is a device or a pipe): opened as it is, never created or truncated.
  const HANDLE handle =
      CreateFileW(rtl::Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw rtl::EFCreateError("Cannot create file \"" + rtl::ExpandFileName(path) + "\". " +
                             rtl::SysErrorMessage(static_cast<int>(GetLastError())));
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  std::FILE* file = descriptor >= 0 ? _fdopen(descriptor, "wb") : nullptr;
  if (file == nullptr) {
    if (descriptor >= 0) {
      _close(descriptor);
    } else {
      CloseHandle(handle);
    }
    throw rtl::EFCreateError("Cannot create file \"" + rtl::ExpandFileName(path) + "\". " +
                             rtl::SysErrorMessage(ERROR_TOO_MANY_OPEN_FILES));
  }
  return file;
}

}  // namespace ftpfetch
