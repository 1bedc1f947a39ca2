// Fuzz target: one-time-password challenge recognition and the six-word answer.
//
// Input: the reply text, optionally followed by a NUL and the pass phrase.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ftp/IdFTPExceptions.h"
#include "ftp/IdOTPCalculator.h"
#include "fuzz/FuzzSupport.h"
#include "platform/rtl/SysUtils.h"

namespace {

// One digest per sequence step: the client refuses challenges above this before any hashing, and the
// target's own reference answer leaves them out for the same reason.
constexpr int32_t kMaxSequence = 100000;

// The challenge's sequence number as the client reads it: the second blank-separated word after the
// first "otp-" (within the first 65535 characters after it), trimmed. Nothing when there is no "otp-"
// or the word is no integer.
std::optional<int32_t> SequenceNumber(const std::string& text) {
  const size_t mark = text.find("otp-");
  if (mark == std::string::npos) return std::nullopt;
  const std::string challenge = text.substr(mark + 4, 65535);
  const size_t methodEnd = challenge.find(' ');
  if (methodEnd == std::string::npos) return std::nullopt;
  const size_t numberEnd = challenge.find(' ', methodEnd + 1);
  const std::string number = challenge.substr(
      methodEnd + 1, numberEnd == std::string::npos ? std::string::npos : numberEnd - methodEnd - 1);
  int32_t value = 0;
  if (!rtl::TryStrToInt(rtl::Trim(number), value)) return std::nullopt;
  return value;
}

bool IsDictionaryWord(std::string_view word) {
  for (std::string_view entry : IdOTPDictionary) {
    if (entry == word) return true;
  }
  return false;
}

void CheckSixWords(const std::string& answer) {
  size_t words = 0;
  size_t start = 0;
  for (;;) {
    const size_t end = answer.find(' ', start);
    const std::string_view word =
        std::string_view(answer).substr(start, end == std::string::npos ? std::string::npos : end - start);
    FUZZ_CHECK(IsDictionaryWord(word));
    ++words;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  FUZZ_CHECK(words == 6);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string text = input.substr(0, nul);
  const std::string passPhrase =
      nul == std::string::npos ? std::string("fuzz pass phrase") : input.substr(nul + 1);

  const bool challenge = IdIsOTPChallenge(text);
  const std::optional<int32_t> sequence = SequenceNumber(text);
  if (sequence && *sequence > kMaxSequence) return 0;
  try {
    const std::string answer = IdOTPResponse(text, passPhrase);
    if (challenge) {
      CheckSixWords(answer);
    } else {
      // No challenge: no "otp-" at all (an empty answer), or an unknown method, which raises.
      FUZZ_CHECK(answer.empty());
      FUZZ_CHECK(text.find("otp-") == std::string::npos);
    }
  } catch (const rtl::EConvertError& e) {
    FUZZ_CHECK(!sequence);  // only a sequence number that is no integer
    FUZZ_CHECK(e.Message().find("is not a valid integer value") != std::string::npos);
  } catch (const EIdFTPUnknownOTPMethodException&) {
    FUZZ_CHECK(!challenge);
    FUZZ_CHECK(sequence.has_value());
  }
  return 0;
}
