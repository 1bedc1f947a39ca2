// Test data generation. Always optimised: tests make files of 64 MiB and must stay fast in debug and
// sanitizer builds.
#pragma GCC optimize("O2")
#include "support/RandomBytes.h"

#include <cstring>
#include <random>

namespace ftptest {

std::string RandomBytes(size_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint64_t value = random();
    std::memcpy(&bytes[i], &value, 8);
  }
  const uint64_t last = random();
  for (size_t j = 0; i + j < size; ++j) bytes[i + j] = static_cast<char>(last >> (8 * j));
  return bytes;
}

}  // namespace ftptest
