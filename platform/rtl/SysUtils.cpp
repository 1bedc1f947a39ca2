// String, integer-text and time helpers.
#include "platform/rtl/SysUtils.h"

#include <cstdarg>
#include <cstdio>
#include <limits>

#include "platform/rtl/Exception.h"

namespace rtl {

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses integer text into a value in [minValue, maxValue]. The magnitude is accumulated unsigned and
// checked against the limit of its sign before every step, so no intermediate value can overflow.
bool ParseIntegerText(const std::string& s, int64_t minValue, int64_t maxValue, int64_t& value) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n && s[i] == ' ') ++i;  // only code 32: tabs and other blanks are not accepted
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  unsigned base = 10;
  if (i < n && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= n) return false;  // no digits at all (also the empty text)
  const uint64_t limit =
      negative ? static_cast<uint64_t>(-(minValue + 1)) + 1u : static_cast<uint64_t>(maxValue);
  uint64_t magnitude = 0;
  for (; i < n; ++i) {
    int digit = base == 16 ? HexValue(s[i]) : ((s[i] >= '0' && s[i] <= '9') ? s[i] - '0' : -1);
    if (digit < 0) return false;  // anything after the digits, trailing blanks included
    if (magnitude > (limit - static_cast<uint64_t>(digit)) / base) return false;
    magnitude = magnitude * base + static_cast<uint64_t>(digit);
  }
  if (negative) {
    // -(limit) may be the minimum itself, which has no positive counterpart.
    value = magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1;
  } else {
    value = static_cast<int64_t>(magnitude);
  }
  return true;
}

[[noreturn]] void RaiseNotInteger(const std::string& s) {
  throw EConvertError("'" + s + "' is not a valid integer value");
}

}  // namespace

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string TrimLeft(const std::string& s) {
  size_t b = 0;
  while (b < s.size() && IsBlank(s[b])) ++b;
  return s.substr(b);
}

std::string TrimRight(const std::string& s) {
  size_t e = s.size();
  while (e > 0 && IsBlank(s[e - 1])) --e;
  return s.substr(0, e);
}

std::string LinesText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::string UpperCase(const std::string& s) {
  std::string r(s);
  for (char& c : r) c = AsciiUpper(c);
  return r;
}

std::string LowerCase(const std::string& s) {
  std::string r(s);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

bool TryStrToInt(const std::string& s, int32_t& value) {
  int64_t v = 0;
  if (!ParseIntegerText(s, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v)) {
    return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

bool TryStrToInt64(const std::string& s, int64_t& value) {
  return ParseIntegerText(s, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), value);
}

int32_t StrToInt(const std::string& s) {
  int32_t v = 0;
  if (!TryStrToInt(s, v)) RaiseNotInteger(s);
  return v;
}

int64_t StrToInt64(const std::string& s) {
  int64_t v = 0;
  if (!TryStrToInt64(s, v)) RaiseNotInteger(s);
  return v;
}

bool IsNumeric(const std::string& s) {
  int64_t v = 0;
  return TryStrToInt64(s, v);
}

std::string IntToStr(int64_t v) { return std::to_string(v); }

double EncodeTime(unsigned hour, unsigned min, unsigned sec, unsigned msec) {
  if (hour >= 24 || min >= 60 || sec >= 60 || msec >= 1000) {
    throw EConvertError("Invalid argument to time encode");
  }
  const double msPerDay = 24.0 * 60 * 60 * 1000;
  return (((hour * 60.0 + min) * 60.0 + sec) * 1000.0 + msec) / msPerDay;
}

std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (needed > 0) {
    out.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(needed));
  }
  va_end(args);
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string ErrorBoxText(const std::string& message) {
  // A byte above '.' (letters, digits, most punctuation, 8-bit characters) gets a full stop; '.', blanks,
  // line breaks and other punctuation below it are left alone, so reply texts ending in CR LF stay as
  // they are.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

}  // namespace rtl
