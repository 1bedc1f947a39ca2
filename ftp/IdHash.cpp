// IdHash: the block buffering and padding shared by MD4, MD5 and SHA-1.
#include "ftp/IdHash.h"

#include <algorithm>

void TIdHash::DigestStream(rtl::TStream& stream) {
  InitState();
  blockUsed_ = 0;
  std::uint64_t byteCount = 0;

  // Read until the stream reports its end rather than trusting Size(): not every stream can tell its
  // size, and reading to the end is what "to its end" means for all of them.
  std::array<std::uint8_t, 4096> chunk;
  for (;;) {
    const std::size_t got = stream.Read(chunk.data(), chunk.size());
    if (got == 0) break;
    byteCount += got;
    Absorb(chunk.data(), got);
  }

  // The bit length is taken modulo 2^64 as the published algorithms define it, so inputs of any size
  // give the standard digest.
  const std::uint64_t bitLength = byteCount * 8;
  static constexpr std::uint8_t kPadStart = 0x80;
  static constexpr std::array<std::uint8_t, kBlockSize> kZeros{};
  Absorb(&kPadStart, 1);
  const std::size_t zeros = (blockUsed_ <= 56 ? 56 : 56 + kBlockSize) - blockUsed_;
  Absorb(kZeros.data(), zeros);
  std::array<std::uint8_t, 8> length;
  for (std::size_t i = 0; i < 8; ++i) {
    const unsigned shift = LengthBigEndian() ? 8 * (7 - i) : 8 * i;
    length[i] = static_cast<std::uint8_t>(bitLength >> shift);
  }
  Absorb(length.data(), length.size());
  // blockUsed_ is 0 here: the padding always ends on a block boundary.
}

void TIdHash::DigestText(const std::string& text) {
  rtl::TMemoryStream stream;
  stream.WriteBuffer(text.data(), text.size());
  stream.SetPosition(0);
  DigestStream(stream);
}

void TIdHash::Absorb(const std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    const std::size_t take = std::min(count, kBlockSize - blockUsed_);
    std::copy_n(data, take, block_.begin() + static_cast<std::ptrdiff_t>(blockUsed_));
    blockUsed_ += take;
    data += take;
    count -= take;
    if (blockUsed_ == kBlockSize) {
      TransformBlock(block_.data());
      blockUsed_ = 0;
    }
  }
}

TIdHash128::TDigest TIdHash128::HashValue(rtl::TStream& stream) {
  DigestStream(stream);
  return DigestBytes();
}

TIdHash128::TDigest TIdHash128::HashValue(const std::string& text) {
  DigestText(text);
  return DigestBytes();
}

TIdHash160::TDigest TIdHash160::HashValue(rtl::TStream& stream) {
  DigestStream(stream);
  return DigestBytes();
}

TIdHash160::TDigest TIdHash160::HashValue(const std::string& text) {
  DigestText(text);
  return DigestBytes();
}
