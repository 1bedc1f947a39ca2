// Fuzz target: the release-statement parser of the updater (the update server, or anyone on the way of
// plain FTP, chooses these bytes) and the version rules.
//
// Input: the statement text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/crypto/ReleaseStatement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  crypto::TReleaseStatement s;
  if (!crypto::ParseReleaseStatement(text, s)) return 0;
  // An accepted statement is bounded, its signed part a prefix of it, its fields within their rules.
  FUZZ_CHECK(size <= crypto::kMaxReleaseStatementSize);
  FUZZ_CHECK(text.compare(0, s.signedBytes.size(), s.signedBytes) == 0);
  FUZZ_CHECK(text.compare(s.signedBytes.size(), 10, "signature ") == 0);
  FUZZ_CHECK(crypto::IsValidVersion(s.version));
  FUZZ_CHECK(crypto::CompareVersions(s.version, s.version) == 0);
  FUZZ_CHECK(s.length > 0);
  FUZZ_CHECK(!s.file.empty() && s.file.find('/') == std::string::npos &&
             s.file.find('\\') == std::string::npos);
  FUZZ_CHECK(!s.signature.empty() && s.signature.size() <= 72);
  return 0;
}
