// The environment on POSIX systems: its bytes as they are (UTF-8 on the systems we run on).
#include <cstdlib>

#include "platform/rtl/Environment.h"

namespace rtl {

std::optional<std::string> EnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace rtl
