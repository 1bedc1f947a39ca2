// SingleInstance.cpp: the lock's name, the same on every system.
#include "updater/SingleInstance.h"

#include <cstdint>
#include <cstdio>

std::string UpdateLockName(const std::string& localFile) {
  // FNV-1a: a short, stable name for the launcher's path (a path cannot be a mutex or file name).
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : localFile) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("QuarvelUpdate-") + hex;
}
