// SignatureVerifier.cpp: the strict, bounded parsing of the key and the signature that both backends
// share, so that both platforms accept and refuse exactly the same inputs.
#include "platform/crypto/SignatureVerifier.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace crypto {
namespace detail {

namespace {

// A P-256 SubjectPublicKeyInfo is fixed up to the point: SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 },
// BIT STRING (no unused bits) 04 X Y }. Comparing with the whole prefix accepts that one form only.
const uint8_t kP256InfoPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                   0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                   0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
constexpr size_t kP256InfoSize = sizeof kP256InfoPrefix + 64;
// A key file is a few lines; anything much longer is not one.
constexpr size_t kMaxPemSize = 4096;

const char kBegin[] = "-----BEGIN PUBLIC KEY-----";
const char kEnd[] = "-----END PUBLIC KEY-----";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// One minimal, positive DER INTEGER of at most 32 value bytes at der[pos...end); right-aligned into out.
bool ReadInteger(const std::vector<uint8_t>& der, size_t& pos, size_t end, uint8_t out[32]) {
  if (end - pos < 2 || der[pos] != 0x02) return false;
  const size_t length = der[pos + 1];
  pos += 2;
  if (length == 0 || length > 33 || length > end - pos) return false;
  const uint8_t* value = der.data() + pos;
  size_t size = length;
  if (value[0] & 0x80) return false;  // negative
  if (value[0] == 0) {
    // A leading zero only where the next byte would read as negative.
    if (size == 1 || !(value[1] & 0x80)) return false;
    ++value;
    --size;
  }
  if (size > 32) return false;
  std::memset(out, 0, 32);
  std::memcpy(out + 32 - size, value, size);
  pos += length;
  return true;
}

// ---- Is (x, y) a point of P-256? ----
// The backends differ here (OpenSSL checks at import, CNG under Wine does not), so the check is made once,
// for both: y^2 = x^3 - 3x + b (mod p), with x, y < p. Plain 256-bit arithmetic; speed does not matter.
using U256 = std::array<uint32_t, 8>;  // little-endian 32-bit limbs

U256 FromBytes(const uint8_t bytes[32]) {
  U256 v{};
  for (int i = 0; i < 32; ++i) v[(31 - i) / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * ((31 - i) % 4));
  return v;
}

const uint8_t kP256Prime[32] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff,
                                0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint8_t kP256B[32] = {0x5a, 0xc6, 0x35, 0xd8, 0xaa, 0x3a, 0x93, 0xe7, 0xb3, 0xeb, 0xbd,
                            0x55, 0x76, 0x98, 0x86, 0xbc, 0x65, 0x1d, 0x06, 0xb0, 0xcc, 0x53,
                            0xb0, 0xf6, 0x3b, 0xce, 0x3c, 0x3e, 0x27, 0xd2, 0x60, 0x4b};

bool Less(const U256& a, const U256& b) {
  for (int i = 7; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// a + b and a - b modulo 2^256; the carry or borrow out.
uint32_t Add(U256& r, const U256& a, const U256& b) {
  uint64_t carry = 0;
  for (int i = 0; i < 8; ++i) {
    const uint64_t sum = uint64_t{a[i]} + b[i] + carry;
    r[i] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
  }
  return static_cast<uint32_t>(carry);
}
uint32_t Sub(U256& r, const U256& a, const U256& b) {
  uint64_t borrow = 0;
  for (int i = 0; i < 8; ++i) {
    const uint64_t diff = uint64_t{a[i]} - b[i] - borrow;
    r[i] = static_cast<uint32_t>(diff);
    borrow = (diff >> 32) & 1;
  }
  return static_cast<uint32_t>(borrow);
}

// Modular operations on values below p.
struct TPrimeField {
  U256 p = FromBytes(kP256Prime);
  U256 AddMod(const U256& a, const U256& b) const {
    U256 r;
    const uint32_t carry = Add(r, a, b);
    if (carry != 0 || !Less(r, p)) Sub(r, r, p);
    return r;
  }
  U256 SubMod(const U256& a, const U256& b) const {
    U256 r;
    if (Sub(r, a, b) != 0) Add(r, r, p);
    return r;
  }
  U256 MulMod(const U256& a, const U256& b) const {
    U256 r{};
    for (int bit = 255; bit >= 0; --bit) {
      r = AddMod(r, r);
      if ((b[bit / 32] >> (bit % 32)) & 1) r = AddMod(r, a);
    }
    return r;
  }
};

bool IsP256Point(const uint8_t xBytes[32], const uint8_t yBytes[32]) {
  const TPrimeField field;
  const U256 x = FromBytes(xBytes);
  const U256 y = FromBytes(yBytes);
  if (!Less(x, field.p) || !Less(y, field.p)) return false;
  const U256 x3 = field.MulMod(field.MulMod(x, x), x);
  const U256 threeX = field.AddMod(field.AddMod(x, x), x);
  const U256 right = field.AddMod(field.SubMod(x3, threeX), FromBytes(kP256B));
  return field.MulMod(y, y) == right;
}

}  // namespace

// Strict base64: line ends between groups are skipped, padding only at the very end, no other bytes.
bool DecodeBase64(const std::string& text, std::vector<uint8_t>& out) {
  std::string symbols;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    symbols += c;
  }
  if (symbols.empty() || symbols.size() % 4 != 0) return false;
  size_t padding = 0;
  while (padding < 2 && symbols[symbols.size() - 1 - padding] == '=') ++padding;
  out.clear();
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < symbols.size() - padding; ++i) {
    const int v = Base64Value(symbols[i]);
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<uint8_t>(bits >> 16));
      out.push_back(static_cast<uint8_t>(bits >> 8));
      out.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 3) {
    if ((bits & 0x3) != 0) return false;  // bits past the last byte must be zero
    out.push_back(static_cast<uint8_t>(bits >> 10));
    out.push_back(static_cast<uint8_t>(bits >> 2));
  } else if (count == 2) {
    if ((bits & 0xF) != 0) return false;
    out.push_back(static_cast<uint8_t>(bits >> 4));
  }
  return true;
}

bool ParsePublicKeyPem(const std::string& pem, TP256PublicKey& key) {
  if (pem.size() > kMaxPemSize) return false;
  size_t first = 0;
  size_t last = pem.size();
  while (first < last && IsBlank(pem[first])) ++first;
  while (last > first && IsBlank(pem[last - 1])) --last;
  const std::string block = pem.substr(first, last - first);
  const size_t beginSize = sizeof kBegin - 1;
  const size_t endSize = sizeof kEnd - 1;
  if (block.size() < beginSize + endSize || block.compare(0, beginSize, kBegin) != 0 ||
      block.compare(block.size() - endSize, endSize, kEnd) != 0) {
    return false;
  }
  std::vector<uint8_t> der;
  if (!DecodeBase64(block.substr(beginSize, block.size() - beginSize - endSize), der)) return false;
  if (der.size() != kP256InfoSize ||
      !std::equal(std::begin(kP256InfoPrefix), std::end(kP256InfoPrefix), der.begin())) {
    return false;
  }
  key.subjectPublicKeyInfo = der;
  std::memcpy(key.x, der.data() + sizeof kP256InfoPrefix, 32);
  std::memcpy(key.y, der.data() + sizeof kP256InfoPrefix + 32, 32);
  return IsP256Point(key.x, key.y);
}

TP256PublicKey RequirePublicKey(const std::string& pem) {
  TP256PublicKey key;
  if (!ParsePublicKeyPem(pem, key)) throw ESignatureKeyError("The publisher key is not a P-256 public key.");
  return key;
}

bool ParseSignatureDer(const std::vector<uint8_t>& der, uint8_t rs[64]) {
  // At most 2 + 2 * (2 + 33) bytes: the length is one byte, short form.
  if (der.size() < 2 || der[0] != 0x30 || der[1] >= 0x80 || der[1] != der.size() - 2) return false;
  size_t pos = 2;
  if (!ReadInteger(der, pos, der.size(), rs) || !ReadInteger(der, pos, der.size(), rs + 32)) return false;
  if (pos != der.size()) return false;
  const auto isZero = [](const uint8_t* v) {
    return std::all_of(v, v + 32, [](uint8_t b) { return b == 0; });
  };
  return !isZero(rs) && !isZero(rs + 32);
}

}  // namespace detail

std::vector<std::string> SplitPublicKeyPems(const std::string& pems) {
  const std::string begin = detail::kBegin;
  const std::string end = detail::kEnd;
  std::vector<std::string> keys;
  size_t pos = 0;
  const auto skipBlanks = [&] {
    while (pos < pems.size() && detail::IsBlank(pems[pos])) ++pos;
  };
  skipBlanks();
  while (pos < pems.size()) {
    if (pems.compare(pos, begin.size(), begin) != 0 || keys.size() == kMaxPublisherKeys) break;
    const size_t close = pems.find(end, pos + begin.size());
    if (close == std::string::npos) break;
    keys.push_back(pems.substr(pos, close + end.size() - pos));
    pos = close + end.size();
    skipBlanks();
  }
  if (keys.empty() || pos != pems.size())
    throw ESignatureKeyError("The publisher key is not a P-256 public key.");
  return keys;
}

TSignatureCheck TSignatureVerifier::Verify(const std::string& data,
                                           const std::vector<uint8_t>& signature) const {
  rtl::TMemoryStream stream;
  stream.WriteBuffer(data.data(), data.size());
  return Verify(stream, signature);
}

TSignatureCheck TSignatureVerifier::Verify(rtl::TStream& data, const std::vector<uint8_t>& signature) const {
  if (data.Size() == 0) return TSignatureCheck::EmptyData;
  uint8_t rs[64];
  if (!detail::ParseSignatureDer(signature, rs)) return TSignatureCheck::Malformed;
  data.SetPosition(0);
  return detail::VerifySignature(*key_, data, signature, rs) ? TSignatureCheck::Verified
                                                             : TSignatureCheck::NotVerified;
}

}  // namespace crypto
