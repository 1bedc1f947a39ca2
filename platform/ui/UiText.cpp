// UiText.cpp: the application title rule and the set text of settings.
#include "platform/ui/UiText.h"

#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"

namespace ui {

std::string ApplicationTitleFromPath(const std::string& exePath) {
  const size_t slash = exePath.find_last_of("\\/:");
  // Without a separator the whole string is the name; a path that ends in one gives an empty name,
  // which passes through the steps below unchanged.
  std::string name = slash == std::string::npos ? exePath : exePath.substr(slash + 1);
  // The first "." cuts, not the last: "quarvel.update.exe" is "Quarvel".
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  // The first character keeps its case: "QUARVEL.EXE" becomes "Quarvel".
  if (name.size() > 1) name = name.substr(0, 1) + rtl::LowerCase(name.substr(1));
  return name;
}

std::vector<std::string> SplitSetText(const std::string& text) {
  std::string inner = rtl::Trim(text);
  const bool open = !inner.empty() && inner.front() == '[';
  const bool close = !inner.empty() && inner.back() == ']';
  // Both brackets or neither: "[a" and "a]" are refused.
  if (open != close || (open && inner.size() < 2)) {
    throw rtl::EConvertError("Invalid property value: " + text);
  }
  if (open) inner = inner.substr(1, inner.size() - 2);
  std::vector<std::string> names;
  // "[]" and blank text are valid empty sets; without this return the loop would raise for an
  // empty name.
  if (rtl::Trim(inner).empty()) return names;
  size_t pos = 0;
  for (;;) {
    const size_t comma = inner.find(',', pos);
    const std::string name =
        rtl::Trim(inner.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (name.empty()) throw rtl::EConvertError("Invalid property value: " + text);
    names.push_back(name);
    if (comma == std::string::npos) break;
    // After a trailing comma pos equals the length, so the next round finds an empty name and
    // raises.
    pos = comma + 1;
  }
  return names;
}

}  // namespace ui
