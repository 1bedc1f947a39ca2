// IdHashMessageDigest: the MD4 (RFC 1320) and MD5 (RFC 1321) digests.
#pragma once

#include <array>
#include <cstdint>

#include "ftp/IdHash.h"

// What MD4 and MD5 share: the four-word state with its initial value, the little-endian length in the
// padding and the little-endian digest bytes. Derived classes supply the block transformation.
class TIdHashMessageDigest : public TIdHash128 {
 protected:
  void InitState() override;
  bool LengthBigEndian() const override { return false; }
  TDigest DigestBytes() const override;

  std::array<std::uint32_t, 4> state_{};
};

// MD4 (RFC 1320).
class TIdHashMessageDigest4 : public TIdHashMessageDigest {
 protected:
  void TransformBlock(const std::uint8_t* block) override;
};

// MD5 (RFC 1321): MD4's padding and length handling with MD5's block transformation.
class TIdHashMessageDigest5 : public TIdHashMessageDigest4 {
 protected:
  void TransformBlock(const std::uint8_t* block) override;
};
