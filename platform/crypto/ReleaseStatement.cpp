// ReleaseStatement.cpp: the strict parser of release statements and the version and date rules. Both
// platforms share it, so they accept and refuse the same statements.
#include "platform/crypto/ReleaseStatement.h"

#include <chrono>

#include "platform/crypto/SignatureVerifier.h"

namespace crypto {

namespace {

// Turns the text of a release statement into checked fields and supplies the version and date
// arithmetic that goes with them. ParseReleaseStatement splits the text into lines and walks them
// with one cursor; FieldValue takes each value out of its line and a validator for its kind
// accepts or refuses it. The signature is decoded and its form checked here, but whether it
// matches the returned signedBytes is left to the caller. The functions share no mutable state.
constexpr size_t kMaxVersionParts = 8;
constexpr size_t kMaxPartDigits = 9;
constexpr size_t kMaxFileName = 255;
constexpr uint64_t kMaxLength = uint64_t{1} << 40;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits only, no leading zero (but "0" itself), at most `maxDigits`.
bool ParseNumber(const std::string& text, size_t maxDigits, uint64_t& value) {
  // The digit limit also rules out overflow: callers pass 9 or 13, far below what 64 bits hold. On
  // a later failure `value` may keep a partial number.
  if (text.empty() || text.size() > maxDigits || (text.size() > 1 && text[0] == '0')) return false;
  value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// Keeps empty parts, so "1..2" gives "1", "", "2" and "1." gives "1", ""; ParseNumber then refuses
// the empty ones.
std::vector<std::string> SplitVersion(const std::string& version) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = version.find('.', start);
    parts.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

bool IsValidFileName(const std::string& name) {
  if (name.empty() || name.size() > kMaxFileName || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool ParseSha256(const std::string& text, TSha256Digest& digest) {
  if (text.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    int byte = 0;
    for (size_t j = 0; j < 2; ++j) {
      const char c = text[2 * i + j];
      int v;
      if (IsDigit(c)) {
        v = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
      } else {
        return false;  // one spelling only: lowercase
      }
      // Two hex digits make one byte, high digit first: "a7" gives 10 * 16 + 7 = 167.
      byte = byte * 16 + v;
    }
    digest[i] = static_cast<uint8_t>(byte);
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (valid input assumed).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  const int64_t era = y / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 moves day 0 to 1970-01-01: that date gives era 4,
  // doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// "<name> <value>" with exactly that name; the value non-empty and without blanks.
bool FieldValue(const std::string& line, const char* name, std::string& value) {
  const std::string prefix = std::string(name) + " ";
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  value = line.substr(prefix.size());
  // A second space after the name ends up in the value and is refused here.
  return !value.empty() && value.find(' ') == std::string::npos;
}

}  // namespace

bool IsValidVersion(const std::string& version) {
  if (version.empty()) return false;
  const std::vector<std::string> parts = SplitVersion(version);
  if (parts.size() > kMaxVersionParts) return false;
  uint64_t ignored;
  for (const std::string& part : parts) {
    if (!ParseNumber(part, kMaxPartDigits, ignored)) return false;
  }
  return true;
}

int CompareVersions(const std::string& a, const std::string& b) {
  const std::vector<std::string> left = SplitVersion(a);
  const std::vector<std::string> right = SplitVersion(b);
  for (size_t i = 0; i < left.size() || i < right.size(); ++i) {
    // A part that one version lacks stays 0, so 2.0 against 2.0.1 compares 0 with 1 and returns
    // -1.
    uint64_t x = 0;
    uint64_t y = 0;
    if (i < left.size()) ParseNumber(left[i], kMaxPartDigits, x);
    if (i < right.size()) ParseNumber(right[i], kMaxPartDigits, y);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool ParseDate(const std::string& text, int64_t& days) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  uint64_t year = 0;
  uint64_t month = 0;
  uint64_t day = 0;
  // Fixed widths: leading zeros belong to the month and the day here.
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    // Must precede std::stoull, which would accept blanks or a sign and throws when it finds no
    // number.
    if (!IsDigit(text[i])) return false;
  }
  year = std::stoull(text.substr(0, 4));
  month = std::stoull(text.substr(5, 2));
  day = std::stoull(text.substr(8, 2));
  if (year < 1970 || month < 1 || month > 12 || day < 1) return false;
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year, 2100 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const unsigned last = month == 2 && leap ? 29 : kDays[month - 1];
  if (day > last) return false;
  days = DaysFromCivil(static_cast<int64_t>(year), static_cast<unsigned>(month), static_cast<unsigned>(day));
  return true;
}

int64_t TodayUtc() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // Division truncates toward zero, so times before 1970 are shifted first to round down: -1
  // second gives day -1, not 0.
  return seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
}

bool IsExpired(const TReleaseStatement& statement, int64_t today) {
  // The empty test is needed because expiresDay is 0 without a date, which would otherwise read as
  // long expired.
  return !statement.expires.empty() && statement.expiresDay < today;
}

bool ParseReleaseStatement(const std::string& text, TReleaseStatement& statement) {
  if (text.empty() || text.size() > kMaxReleaseStatementSize || text.back() != '\n') return false;
  for (char c : text) {
    // Bytes from 0x80 up fail whether char is signed (below 0x20) or unsigned (above 0x7E).
    if (c != '\n' && (c < 0x20 || c > 0x7E)) return false;
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);  // found: the text ends with one
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  size_t i = 0;
  // Moves to the next line only when the current one carries the wanted field, which enforces the
  // order.
  const auto next = [&](const char* name, std::string& value) {
    if (i >= lines.size() || !FieldValue(lines[i], name, value)) return false;
    ++i;
    return true;
  };
  if (lines.empty() || lines[0] != kReleaseStatementHeader) return false;
  i = 1;
  std::string lengthText;
  std::string shaText;
  if (!next("file", statement.file) || !IsValidFileName(statement.file)) return false;
  if (!next("version", statement.version) || !IsValidVersion(statement.version)) return false;
  // 2^40 has 13 digits, so the digit limit lets every allowed length through and kMaxLength cuts
  // off the rest.
  if (!next("length", lengthText) || !ParseNumber(lengthText, 13, statement.length) ||
      statement.length == 0 || statement.length > kMaxLength) {
    return false;
  }
  if (!next("sha256", shaText) || !ParseSha256(shaText, statement.sha256)) return false;
  // Reset because the caller may pass in a statement that was filled before.
  statement.expires.clear();
  statement.expiresDay = 0;
  // Without this prefix the line is left for the signature step; with it, a bad date fails the
  // parse.
  if (i < lines.size() && lines[i].compare(0, 8, "expires ") == 0) {
    if (!next("expires", statement.expires) || !ParseDate(statement.expires, statement.expiresDay))
      return false;
  }
  // The signed part ends with the LF of the last field line.
  size_t signedSize = 0;
  // Must run before the signature line advances `i`: here `i` counts the header and the fields, 5
  // lines or 6 with an expiry date.
  for (size_t k = 0; k < i; ++k) signedSize += lines[k].size() + 1;
  std::string signatureText;
  if (!next("signature", signatureText) || i != lines.size()) return false;
  if (!detail::DecodeBase64(signatureText, statement.signature)) return false;
  // Needed just for the form check; the split r and s values are dropped.
  uint8_t rs[64];
  if (!detail::ParseSignatureDer(statement.signature, rs)) return false;
  statement.signedBytes = text.substr(0, signedSize);
  return true;
}

}  // namespace crypto
