// SHA-256 (FIPS 180-4) of bytes and of files, for comparing downloads with their originals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ftptest {

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t size);
  // The digest as 64 lower-case hex digits; the object is spent afterwards.
  std::string HexDigest();

 private:
  void Block(const uint8_t* block);
  uint32_t state_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t length_ = 0;
};

std::string Sha256Hex(const std::string& bytes);
// "" when the file cannot be read.
std::string Sha256OfFile(const std::string& path);

}  // namespace ftptest
