// IdOTPCalculator: one-time-password responses of RFC 2289 (MD4, MD5, SHA-1) and the FTP challenge reader.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The standard dictionary of RFC 2289, in its order and in upper case: entry 0 "A" ... entry 2047 "YOKE";
// entries 0 to 570 have one to three letters, the rest four. A word's entry number is an 11-bit value.
extern const std::array<std::string_view, 2048> IdOTPDictionary;

// Class-level operations only; holds no state, so every operation may run on any thread.
class TIdOTPCalculator {
 public:
  TIdOTPCalculator() = delete;

  // The 64-bit key for (seed, pass phrase, count): the seed with A-Z turned into a-z, followed by the
  // pass phrase as given, is digested and folded to 8 bytes; while count > 0, those 8 bytes are digested
  // and folded again, count times (count <= 0: no repetition). The key is the 8 bytes read big-endian.
  // Nothing about the seed or pass phrase is checked. MD4 and MD5 fold by XOR of the digest's two halves;
  // SHA-1 folds as RFC 2289 prescribes, including its byte order.
  static std::uint64_t OTPKeyMD4(const std::string& seed, const std::string& passPhrase, int count);
  static std::uint64_t OTPKeyMD5(const std::string& seed, const std::string& passPhrase, int count);
  static std::uint64_t OTPKeySHA1(const std::string& seed, const std::string& passPhrase, int count);

  // The six-word form of a key: five words from the key's 11-bit groups, most significant first, and a
  // sixth from its last 9 bits followed by the 2-bit checksum (the sum of the key's 2-bit groups, mod 4).
  // The words are separated by single spaces, without leading or trailing space.
  static std::string OTPSixWords(std::uint64_t key);
};

// Whether the text holds a challenge: its first "otp-" (lower case) followed by "md4", "md5" or "sha1"
// (lower case, exactly) up to the next space, or up to the end when no space follows.
bool IdIsOTPChallenge(const std::string& text);

// The largest sequence number a challenge may carry. Each step is one digest, and a server picks the
// number: without a limit a hostile one could keep the login hashing for most of an hour. Sequences
// in use start in the hundreds or thousands and only count down. The key operations themselves take
// any count.
constexpr int IdOTPMaxSequenceNumber = 100000;

// The six-word response to the challenge "otp-<algorithm> <sequence number> <seed>" that starts at the
// text's first "otp-"; the seed ends at a space, CR, LF or the end. Returns "" when the text holds no
// "otp-". Raises rtl::EConvertError "'<token>' is not a valid integer value" when the sequence number
// (spaces and control characters trimmed) is not an integer, EIdFTPOTPSequenceNumberTooLarge
// "OTP sequence number <n> exceeds the limit of 100000" when it is above IdOTPMaxSequenceNumber (before
// any hashing), and EIdFTPUnknownOTPMethodException "Unknown OTP method" when the algorithm word is not
// "md4", "md5" or "sha1".
std::string IdOTPResponse(const std::string& text, const std::string& passPhrase);
