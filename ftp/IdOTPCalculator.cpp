// IdOTPCalculator: key computation, six-word encoding and the challenge reader of RFC 2289.
#include "ftp/IdOTPCalculator.h"

#include "ftp/IdFTPExceptions.h"
#include "ftp/IdHashMessageDigest.h"
#include "ftp/IdHashSHA1.h"
#include "platform/rtl/SysUtils.h"

namespace {

using Folded = std::array<std::uint8_t, 8>;

// MD4 and MD5: the first 64 bits XOR the last 64 bits (RFC 2289, appendix A).
Folded Fold(const TIdHash128::TDigest& digest) {
  Folded f;
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = digest[i] ^ digest[i + 8];
  return f;
}

// SHA-1: the digest as five big-endian words, folded to two, each stored least significant byte first.
// RFC 2289 fixes this byte order; any other breaks interoperability with its test values.
Folded Fold(const TIdHash160::TDigest& digest) {
  std::array<std::uint32_t, 5> h;
  for (std::size_t i = 0; i < h.size(); ++i) {
    h[i] = std::uint32_t{digest[4 * i]} << 24 | std::uint32_t{digest[4 * i + 1]} << 16 |
           std::uint32_t{digest[4 * i + 2]} << 8 | std::uint32_t{digest[4 * i + 3]};
  }
  const std::uint32_t a = h[0] ^ h[2] ^ h[4];
  const std::uint32_t b = h[1] ^ h[3];
  Folded f;
  for (std::size_t i = 0; i < 4; ++i) {
    f[i] = static_cast<std::uint8_t>(a >> (8 * i));
    f[i + 4] = static_cast<std::uint8_t>(b >> (8 * i));
  }
  return f;
}

template <class Hash>
std::uint64_t OTPKey(const std::string& seed, const std::string& passPhrase, int count) {
  Hash hash;  // one per key computation; nothing is shared between calls
  Folded f = Fold(hash.HashValue(rtl::LowerCase(seed) + passPhrase));
  for (int i = 0; i < count; ++i) f = Fold(hash.HashValue(std::string(f.begin(), f.end())));
  std::uint64_t key = 0;
  for (const std::uint8_t byte : f) key = key << 8 | byte;
  return key;
}

constexpr std::string_view kChallengeMark = "otp-";
// The challenge is read from a bounded copy so that an oversized reply costs no more than this.
constexpr std::size_t kMaxChallengeLength = 65535;

// The text after the first "otp-", at most kMaxChallengeLength characters; false when there is none.
bool ChallengeAfterMark(const std::string& text, std::string& challenge) {
  const std::size_t at = text.find(kChallengeMark);
  if (at == std::string::npos) return false;
  challenge = text.substr(at + kChallengeMark.size(), kMaxChallengeLength);
  return true;
}

// Removes and returns the text up to the first of `delimiters` (all of it when there is none); the rest
// continues after that delimiter.
std::string TakeToken(std::string& rest, std::string_view delimiters) {
  const std::size_t at = rest.find_first_of(delimiters);
  std::string token = rest.substr(0, at);
  rest = at == std::string::npos ? std::string() : rest.substr(at + 1);
  return token;
}

}  // namespace

std::uint64_t TIdOTPCalculator::OTPKeyMD4(const std::string& seed, const std::string& passPhrase, int count) {
  return OTPKey<TIdHashMessageDigest4>(seed, passPhrase, count);
}

std::uint64_t TIdOTPCalculator::OTPKeyMD5(const std::string& seed, const std::string& passPhrase, int count) {
  return OTPKey<TIdHashMessageDigest5>(seed, passPhrase, count);
}

std::uint64_t TIdOTPCalculator::OTPKeySHA1(const std::string& seed, const std::string& passPhrase,
                                           int count) {
  return OTPKey<TIdHashSHA1>(seed, passPhrase, count);
}

std::string TIdOTPCalculator::OTPSixWords(std::uint64_t key) {
  unsigned checksum = 0;
  for (int shift = 0; shift < 64; shift += 2) checksum += (key >> shift) & 3;
  checksum %= 4;

  std::string words;
  for (int i = 0; i < 5; ++i) {
    words += IdOTPDictionary[(key >> (53 - 11 * i)) & 0x7ff];
    words += ' ';
  }
  words += IdOTPDictionary[((key & 0x1ff) << 2) | checksum];
  return words;
}

bool IdIsOTPChallenge(const std::string& text) {
  std::string rest;
  if (!ChallengeAfterMark(text, rest)) return false;
  const std::string method = TakeToken(rest, " ");
  return method == "md4" || method == "md5" || method == "sha1";
}

std::string IdOTPResponse(const std::string& text, const std::string& passPhrase) {
  std::string rest;
  if (!ChallengeAfterMark(text, rest)) return std::string();
  const std::string method = TakeToken(rest, " ");
  // Converted before the method is looked at, so a bad number is reported even for an unknown method.
  const int count = rtl::StrToInt(rtl::Trim(TakeToken(rest, " ")));
  if (count > IdOTPMaxSequenceNumber) {
    throw EIdFTPOTPSequenceNumberTooLarge(
        rtl::Format("OTP sequence number %d exceeds the limit of %d", count, IdOTPMaxSequenceNumber));
  }
  const std::string seed = TakeToken(rest, " \r\n");

  std::uint64_t key;
  if (method == "md5") {
    key = TIdOTPCalculator::OTPKeyMD5(seed, passPhrase, count);
  } else if (method == "md4") {
    key = TIdOTPCalculator::OTPKeyMD4(seed, passPhrase, count);
  } else if (method == "sha1") {
    key = TIdOTPCalculator::OTPKeySHA1(seed, passPhrase, count);
  } else {
    throw EIdFTPUnknownOTPMethodException();
  }
  return TIdOTPCalculator::OTPSixWords(key);
}
