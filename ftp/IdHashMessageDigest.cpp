// IdHashMessageDigest: the MD4 and MD5 block transformations and their shared state handling.
#include "ftp/IdHashMessageDigest.h"

#include <bit>

namespace {

using Words = std::array<std::uint32_t, 16>;

// Both algorithms read their 16 input words little-endian.
Words LoadWords(const std::uint8_t* block) {
  Words x;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::uint8_t* p = block + 4 * i;
    // Built with shifts, so the result does not depend on the host's byte order: bytes 01 02 03 04
    // give 0x04030201.
    x[i] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
  }
  return x;
}

}  // namespace

// DigestStream calls this before each input, which is what lets one object digest several inputs
// in turn. MD4 and MD5 start from the same four words.
void TIdHashMessageDigest::InitState() { state_ = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}; }

TIdHash128::TDigest TIdHashMessageDigest::DigestBytes() const {
  TDigest digest;
  for (std::size_t i = 0; i < state_.size(); ++i) {
    // Lowest byte first, the mirror of LoadWords: a state word 0x67452301 comes out as 01 23 45
    // 67.
    for (std::size_t b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<std::uint8_t>(state_[i] >> (8 * b));
  }
  return digest;
}

void TIdHashMessageDigest4::TransformBlock(const std::uint8_t* block) {
  const Words x = LoadWords(block);
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

  // Each round applies its step to the words in a fixed order, rotating the roles of a, b, c, d; the
  // shifts repeat every four steps (RFC 1320, section 3.4).
  static constexpr int kShift1[4] = {3, 7, 11, 19};
  static constexpr int kShift2[4] = {3, 5, 9, 13};
  static constexpr int kShift3[4] = {3, 9, 11, 15};
  static constexpr int kOrder2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

  for (int i = 0; i < 16; ++i) {
    // Bitwise choice: where b has a 1 bit the result takes c, elsewhere d.
    const std::uint32_t f = (b & c) | (~b & d);
    const std::uint32_t t = std::rotl(a + f + x[i], kShift1[i % 4]);
    // The order matters: each variable must be copied on before it is overwritten. The new value
    // lands in b, and after 16 steps, a multiple of four, the names are back in their starting
    // roles.
    a = d, d = c, c = b, b = t;
  }
  for (int i = 0; i < 16; ++i) {
    // Bitwise majority: a result bit is 1 when at least two of b, c and d have it set.
    const std::uint32_t g = (b & c) | (b & d) | (c & d);
    const std::uint32_t t = std::rotl(a + g + x[kOrder2[i]] + 0x5a827999u, kShift2[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  for (int i = 0; i < 16; ++i) {
    const std::uint32_t h = b ^ c ^ d;
    const std::uint32_t t = std::rotl(a + h + x[kOrder3[i]] + 0x6ed9eba1u, kShift3[i % 4]);
    a = d, d = c, c = b, b = t;
  }

  // Adding to the old state, rather than replacing it, chains the blocks: each result depends on
  // all blocks before it. Unsigned addition wraps modulo 2^32, as the algorithm requires.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void TIdHashMessageDigest5::TransformBlock(const std::uint8_t* block) {
  // The sine table of RFC 1321, section 3.4: floor(abs(sin(i + 1)) * 2^32).
  static constexpr std::uint32_t kSine[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
  };
  static constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

  const Words x = LoadWords(block);
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

  // One loop covers the four rounds; i picks the round, word, shift and constant. For i = 17 the
  // round is 1, the word is (5 * 17 + 1) % 16 = 6 and the shift is 9.
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    std::uint32_t f;
    int k;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        k = i;
        break;
      case 1:
        // The choice function again, but here d selects between b and c.
        f = (b & d) | (c & ~d);
        k = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        k = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        k = (7 * i) % 16;
        break;
    }
    // Unlike an MD4 step, this adds b after the rotation and uses a different constant in each
    // step.
    const std::uint32_t t = b + std::rotl(a + f + x[k] + kSine[i], kShift[round][i % 4]);
    a = d, d = c, c = b, b = t;
  }

  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}
