// IdHashSHA1: the SHA-1 digest (FIPS 180-1).
#pragma once

#include <array>
#include <cstdint>

#include "ftp/IdHash.h"

// SHA-1: five-word state, big-endian length in the padding, big-endian digest bytes.
class TIdHashSHA1 : public TIdHash160 {
 protected:
  void InitState() override;
  void TransformBlock(const std::uint8_t* block) override;
  bool LengthBigEndian() const override { return true; }
  TDigest DigestBytes() const override;

 private:
  std::array<std::uint32_t, 5> state_{};
};
