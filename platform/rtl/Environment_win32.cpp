// The environment on Windows: read through the wide API, since getenv gives the value in the ANSI code
// page, where a name outside it (a user folder "C:\Users\Zoë", a password with "✓") is lost.
#include <windows.h>

#include <string>

#include "platform/rtl/Environment.h"
#include "platform/rtl/WideText_win32.h"

namespace rtl {

std::optional<std::string> EnvironmentValue(const std::string& name) {
  const std::wstring wideName = Widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // 0 is both "not set" and "set to the empty string"; the error code tells them apart.
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small: the length needed, terminator included. The value may grow between the calls.
    if (length >= value.size()) {
      value.resize(length);
      continue;
    }
    value.resize(length);
    return Narrow(value);
  }
}

}  // namespace rtl
