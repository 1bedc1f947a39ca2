// Text at the Windows API boundary: the program keeps text as UTF-8 in std::string; the wide ("…W")
// calls take and give UTF-16. Converting here, and only here, keeps every name and message intact
// whatever the machine's ANSI code page is.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

// UTF-8 to UTF-16. Bytes that are not UTF-8 become U+FFFD (they cannot name a file or show as text).
std::wstring Widen(std::string_view utf8);
// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);
// Same for a terminated string; nullptr gives "".
std::string Narrow(const wchar_t* utf16);

}  // namespace rtl
