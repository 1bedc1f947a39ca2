// File kinds on Windows: the type of a handle opened without access rights (devices such as "NUL" and
// "CON" have no file attributes to ask for).
#include <windows.h>

#include <cctype>

#include "platform/rtl/FileKind.h"
#include "platform/rtl/LongPath_win32.h"

namespace rtl {

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) !=
                                std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsSpecialFile(const std::string& path) {
  // Opening a named pipe connects to it (it would use up one of the server's instances): named pipes
  // are known by their name.
  if (StartsWithNoCase(path, "\\\\.\\pipe\\") || StartsWithNoCase(path, "//./pipe/")) return true;
  // No access rights, every share mode: examining the object must not disturb or lock it. Backup
  // semantics let a directory open too (it is then a disk object, not a special one).
  HANDLE h =
      ::CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const DWORD type = ::GetFileType(h);
  ::CloseHandle(h);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

}  // namespace rtl
