// What kind of file system object a path names (backends: FileKind_posix.cpp, FileKind_win32.cpp).
#pragma once

#include <string>

namespace rtl {

// True when `path` (symbolic links followed) exists and names neither a regular file nor a directory:
// a device ("/dev/null", "NUL", a console), a FIFO or named pipe, a socket. Such an object is written
// as it is; it cannot be replaced by a file without breaking what it stands for. False when the path
// does not exist or cannot be examined.
bool IsSpecialFile(const std::string& path);

}  // namespace rtl
