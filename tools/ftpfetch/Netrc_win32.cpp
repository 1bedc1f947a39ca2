// The netrc file on Windows: found through %NETRC%, %HOME% or %USERPROFILE% (.netrc, else _netrc).
// Windows files carry access lists, not POSIX modes: there is no mode to check, and the user profile
// is private by default. Names go through the wide API: a profile folder such as "C:\Users\Zoë" is
// common, and the ANSI calls would lose whatever lies outside the code page.
#include <windows.h>

#include <optional>

#include "Netrc.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Environment.h"
#include "platform/rtl/WideText_win32.h"

namespace ftpfetch {

namespace {

// The variable's value when it is set and not empty.
std::optional<std::string> NonEmpty(const char* name) {
  std::optional<std::string> value = rtl::EnvironmentValue(name);
  if (value && value->empty()) value.reset();
  return value;
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(rtl::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::string NetrcPath() {
  if (const std::optional<std::string> netrc = NonEmpty("NETRC")) return *netrc;
  std::optional<std::string> home = NonEmpty("HOME");
  if (!home) home = NonEmpty("USERPROFILE");
  if (!home) throw NetrcError("no netrc file: neither NETRC, HOME nor USERPROFILE is set");
  std::string path = *home;
  if (path.back() != '/' && path.back() != '\\') path += '\\';
  // Windows tools have long used _netrc, names with a leading dot being awkward there.
  if (!Exists(path + ".netrc") && Exists(path + "_netrc")) return path + "_netrc";
  return path + ".netrc";
}

std::string ReadNetrcFile(const std::string& path) {
  const HANDLE file = CreateFileW(rtl::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw NetrcError(path + ": " + rtl::SysErrorMessage(static_cast<int>(GetLastError())));
  }
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  for (;;) {
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      const DWORD error = GetLastError();
      CloseHandle(file);
      throw NetrcError(path + ": " + rtl::SysErrorMessage(static_cast<int>(error)));
    }
    if (got == 0) break;
    text.append(buffer, got);
  }
  CloseHandle(file);
  return text;
}

}  // namespace ftpfetch
