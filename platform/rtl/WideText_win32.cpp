/*
 * Converts text between UTF-8 and UTF-16 in two system calls: the first counts the units needed,
 * the second fills a string of that size.
 */
#include "platform/rtl/WideText_win32.h"

#include <windows.h>

#include <climits>
#include <cwchar>

namespace rtl {

std::wstring Widen(std::string_view utf8) {
  // The system call takes its length as an int and fails on 0, so neither case may reach it.
  if (utf8.empty() || utf8.size() > static_cast<size_t>(INT_MAX)) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  const int count = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (count <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(count), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), count);
  return wide;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > static_cast<size_t>(INT_MAX)) return std::string();
  const int size = static_cast<int>(utf16.size());
  // CP_UTF8 requires the last two pointers to be null; "€", one UTF-16 unit, counts as 3 bytes,
  // with no terminator added.
  const int count = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return std::string();
  std::string narrow(static_cast<size_t>(count), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, narrow.data(), count, nullptr, nullptr);
  return narrow;
}

std::string Narrow(const wchar_t* utf16) {
  // Null is tested first because wcslen would read through it.
  return utf16 == nullptr ? std::string() : Narrow(std::wstring_view(utf16, std::wcslen(utf16)));
}

}  // namespace rtl
