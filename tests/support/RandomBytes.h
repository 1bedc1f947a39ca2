// Reproducible pseudo-random test data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ftptest {

// `size` bytes from a 64-bit Mersenne Twister seeded with `seed`.
std::string RandomBytes(size_t size, uint64_t seed);

}  // namespace ftptest
