// The process environment, read as UTF-8 text whatever the system's code page.
#pragma once

#include <optional>
#include <string>

namespace rtl {

// The value of the environment variable `name` (UTF-8); nothing when it is not set. A variable set to
// the empty string is set: the caller decides whether empty counts.
std::optional<std::string> EnvironmentValue(const std::string& name);

}  // namespace rtl
