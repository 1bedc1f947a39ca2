// Fuzz target: integer text (rtl::TryStrToInt, TryStrToInt64, StrToInt, StrToInt64, IsNumeric) against
// a reference parser written from the rules in SysUtils.h, and IntToStr's text read back.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The reference: optional spaces (code 32 only), an optional sign, then decimal digits, or a hex mark
// ("$", "x", "X", "0x", "0X") and hex digits; nothing else; the signed value must lie in [lo, hi]. The
// magnitude is kept in 128 bits and stops growing past 2^64, far outside every range checked here.
std::optional<int64_t> Reference(const std::string& s, __int128 lo, __int128 hi) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
    base = 16;
    i += 2;
  } else if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    base = 16;
    i += 1;
  }
  if (i == s.size()) return std::nullopt;
  const std::string digits = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  const __int128 cap = static_cast<__int128>(1) << 66;
  __int128 magnitude = 0;
  for (; i < s.size(); ++i) {
    const size_t at = digits.find(s[i]);
    if (at == std::string::npos) return std::nullopt;
    const int digit = at < 16 ? static_cast<int>(at) : static_cast<int>(at) - 6;
    if (magnitude < cap) magnitude = magnitude * base + digit;
  }
  const __int128 value = negative ? -magnitude : magnitude;
  if (value < lo || value > hi) return std::nullopt;
  return static_cast<int64_t>(value);
}

template <class T>
std::optional<int64_t> ReferenceFor(const std::string& s) {
  return Reference(s, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
}

void CheckConversionError(const std::string& s, const rtl::EConvertError& e) {
  FUZZ_CHECK(e.Message() == "'" + s + "' is not a valid integer value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);
  const std::optional<int64_t> ref32 = ReferenceFor<int32_t>(s);
  const std::optional<int64_t> ref64 = ReferenceFor<int64_t>(s);

  int32_t v32 = 12345;
  const bool ok32 = rtl::TryStrToInt(s, v32);
  FUZZ_CHECK(ok32 == ref32.has_value());
  if (ok32) FUZZ_CHECK(v32 == *ref32);

  int64_t v64 = 12345;
  const bool ok64 = rtl::TryStrToInt64(s, v64);
  FUZZ_CHECK(ok64 == ref64.has_value());
  if (ok64) FUZZ_CHECK(v64 == *ref64);
  FUZZ_CHECK(rtl::IsNumeric(s) == ok64);

  try {
    FUZZ_CHECK(rtl::StrToInt(s) == v32);
    FUZZ_CHECK(ok32);
  } catch (const rtl::EConvertError& e) {
    FUZZ_CHECK(!ok32);
    CheckConversionError(s, e);
  }
  try {
    FUZZ_CHECK(rtl::StrToInt64(s) == v64);
    FUZZ_CHECK(ok64);
  } catch (const rtl::EConvertError& e) {
    FUZZ_CHECK(!ok64);
    CheckConversionError(s, e);
  }

  // Every value's text reads back as that value.
  if (ok64) {
    int64_t back = 0;
    FUZZ_CHECK(rtl::TryStrToInt64(rtl::IntToStr(v64), back) && back == v64);
  }
  return 0;
}
