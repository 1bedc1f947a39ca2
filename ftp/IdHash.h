// IdHash: the common base of the block digests (MD4, MD5, SHA-1) and its 128- and 160-bit branches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtl/Classes.h"

// A hash object holds the running state of one digest and its 64-byte input block while it works. Each
// digest operation starts from the algorithm's initial state, so one object may digest several inputs in
// turn; it is not meant to be shared between threads.
class TIdHash {
 public:
  virtual ~TIdHash() = default;
  TIdHash(const TIdHash&) = delete;
  TIdHash& operator=(const TIdHash&) = delete;

 protected:
  static constexpr std::size_t kBlockSize = 64;

  TIdHash() = default;

  // Runs the stream's bytes from its current position to its end through the block transformation,
  // followed by the padding: one 0x80 byte, zero bytes up to 56 mod 64, and the input's length in bits
  // as 64 bits in the byte order that LengthBigEndian() names. Leaves the stream at its end.
  void DigestStream(rtl::TStream& stream);
  // Writes the text's bytes (one per character) into a temporary in-memory stream and digests that
  // from its start.
  void DigestText(const std::string& text);

  // The algorithm's initial state.
  virtual void InitState() = 0;
  // Mixes one full 64-byte block into the state.
  virtual void TransformBlock(const std::uint8_t* block) = 0;
  virtual bool LengthBigEndian() const = 0;

 private:
  void Absorb(const std::uint8_t* data, std::size_t count);

  std::array<std::uint8_t, kBlockSize> block_{};
  std::size_t blockUsed_ = 0;
};

// Digests of 16 bytes (MD4, MD5).
class TIdHash128 : public TIdHash {
 public:
  using TDigest = std::array<std::uint8_t, 16>;

  // The digest of the stream's bytes from its current position to its end, in the algorithm's
  // standard byte order. Raises what the stream's Read raises.
  TDigest HashValue(rtl::TStream& stream);
  // The digest of the text's bytes, one per character, in order.
  TDigest HashValue(const std::string& text);

 protected:
  // The state after DigestStream, as digest bytes.
  virtual TDigest DigestBytes() const = 0;
};

// Digests of 20 bytes (SHA-1).
class TIdHash160 : public TIdHash {
 public:
  using TDigest = std::array<std::uint8_t, 20>;

  // As TIdHash128::HashValue, with 20-byte digests.
  TDigest HashValue(rtl::TStream& stream);
  TDigest HashValue(const std::string& text);

 protected:
  virtual TDigest DigestBytes() const = 0;
};
