// Paths for the wide Windows file functions (backend: Files_win32.cpp).
#pragma once

#include <string>

namespace rtl {

// `path` (UTF-8) as the wide file functions take it. While its full form is shorter than the old limit
// (248 characters, what a folder may have) it goes as it is, so devices ("NUL", "CON") and relative
// names keep their meaning; a longer one goes as its full form with the "\\?\" prefix ("\\?\UNC\" for a
// share), which reaches up to 32767 characters. A path already in "\\?\" or "\\.\" form is kept.
std::wstring SystemPath(const std::string& path);

}  // namespace rtl
