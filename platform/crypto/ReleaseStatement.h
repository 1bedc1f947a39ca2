// The publisher's signed release statement: which file a release is, its version, its exact length and
// SHA-256, and until when the statement holds, signed with ECDSA P-256 (TSignatureVerifier).
//
// The format, version 1: LF-terminated lines of printable ASCII, nothing else, at most
// kMaxReleaseStatementSize bytes in all:
//
//   quarvel-release-statement 1
//   file runquarvel.exe
//   version 2.0
//   length 150023
//   sha256 <64 lowercase hex digits>
//   expires 2027-06-30                (optional)
//   signature <base64 of the DER ECDSA signature>
//
// The fields stand in this order, each once, as "<name> <value>" with one space; the signature covers
// exactly the bytes before the line "signature ", that is the first line and the fields with their
// LFs. Values: file 1 to 255 of A-Z a-z 0-9 . _ - (not "." or ".."); version 1 to 8 dot-separated
// numbers of 1 to 9 digits without leading zeros; length 1 to 2^40 in decimal without leading
// zeros; expires a calendar date YYYY-MM-DD (the statement holds through that day, UTC). Anything
// else (an unknown, duplicate, missing or misplaced field, a CR, a byte after the last LF, a longer
// statement) is malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/crypto/Sha256.h"

namespace crypto {

inline constexpr size_t kMaxReleaseStatementSize = 4096;
inline constexpr const char* kReleaseStatementHeader = "quarvel-release-statement 1";

struct TReleaseStatement {
  std::string file;
  std::string version;
  uint64_t length = 0;
  TSha256Digest sha256{};
  std::string expires;             // "YYYY-MM-DD", empty when the statement does not expire
  int64_t expiresDay = 0;          // that day as days since 1970-01-01 (when expires is set)
  std::string signedBytes;         // what the signature covers
  std::vector<uint8_t> signature;  // DER
};

// Parses `text` strictly (see above). False when it is malformed; `statement` is then unspecified.
// The signature's DER form is checked too (not whether it verifies).
bool ParseReleaseStatement(const std::string& text, TReleaseStatement& statement);

// A version as the format takes it: 1 to 8 dot-separated numbers, 1 to 9 digits each, no leading zeros.
bool IsValidVersion(const std::string& version);
// Compares two valid versions number by number (1.10 > 1.9); missing trailing numbers count as 0
// (1.0 equals 1). Negative, 0 or positive.
int CompareVersions(const std::string& a, const std::string& b);

// Days since 1970-01-01 of a valid calendar date YYYY-MM-DD (years 1970..9999); false otherwise.
bool ParseDate(const std::string& text, int64_t& days);
// Today in UTC, as days since 1970-01-01.
int64_t TodayUtc();
// True when the statement has an expiry date that lies before `today` (days since 1970-01-01, UTC).
bool IsExpired(const TReleaseStatement& statement, int64_t today);

}  // namespace crypto
