// IdHashSHA1: the SHA-1 block transformation and digest byte order.
#include "ftp/IdHashSHA1.h"

#include <bit>

// Computes SHA-1 one 64-byte block at a time for the buffering and padding in TIdHash. InitState
// sets the five words, TransformBlock folds each block into them, and DigestBytes reads them out
// after the last padded block. Words are big-endian on the way in and out, unlike in MD4 and MD5.
void TIdHashSHA1::InitState() { state_ = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0}; }

void TIdHashSHA1::TransformBlock(const std::uint8_t* block) {
  // The 80-word message schedule of FIPS 180-1, section 7.
  std::array<std::uint32_t, 80> w;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint8_t* p = block + 4 * i;
    w[i] = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
  }
  for (std::size_t i = 16; i < w.size(); ++i)
    w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    const std::uint32_t t = std::rotl(a, 5) + f + e + k + w[i];
    // Runs from e back to a so that no value is lost before it is copied.
    e = d, d = c, c = std::rotl(b, 30), b = a, a = t;
  }

  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
}

// Highest byte first: a state word 0x67452301 comes out as 67 45 23 01.
TIdHash160::TDigest TIdHashSHA1::DigestBytes() const {
  TDigest digest;
  for (std::size_t i = 0; i < state_.size(); ++i) {
    for (std::size_t b = 0; b < 4; ++b)
      digest[4 * i + b] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * b));
  }
  return digest;
}
