// Tests of the release statement: the strict parser on the statements scripts/sign-launcher makes
// (tests/data/statement) and on each way a statement can be malformed, the version and date rules,
// the SHA-256 used for the launcher, and key files with several keys.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/crypto/ReleaseStatement.h"
#include "platform/crypto/Sha256.h"
#include "platform/crypto/SignatureVerifier.h"
#include "support/TestPaths.h"

namespace {

using crypto::TReleaseStatement;

// Binary mode keeps each byte as stored, which matters because line ends are part of what is
// signed and hashed. A file that can't be opened fails the test under its name but doesn't stop
// it: the caller goes on with an empty string.
std::string ReadData(const std::string& name) {
  std::ifstream in(std::string(quarvel::test::TestDataDir()) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes the high four bits of each byte first, in lowercase, so the byte 0xba gives "ba".
std::string Hex(const crypto::TSha256Digest& d) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Changes the first occurrence only, in its own copy of the text. If `from` is absent the test
// fails and names it, so a case whose edit no longer applies to the data file shows up as such.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(ReleaseStatementTest, ReadsTheStatementsTheSigningToolWrites) {
  const std::string launcher = ReadData("signature/launcher.bin");
  crypto::TSha256 hash;
  hash.Update(launcher.data(), launcher.size());
  const crypto::TSha256Digest digest = hash.Final();

  const std::string text = ReadData("statement/v2-expires-2099.sig");
  TReleaseStatement s;
  ASSERT_TRUE(crypto::ParseReleaseStatement(text, s));
  EXPECT_EQ(s.file, "runquarvel.exe");
  EXPECT_EQ(s.version, "2.0");
  EXPECT_EQ(s.length, launcher.size());
  EXPECT_EQ(s.sha256, digest);
  EXPECT_EQ(s.expires, "2099-12-31");
  // The signed bytes run up to the signature line and include the LF that ends the last field.
  EXPECT_EQ(s.signedBytes, text.substr(0, text.find("signature ")));
  // The signature covers exactly the fields, under the key that made it and no other.
  crypto::TSignatureVerifier a(ReadData("statement/public-a.pem"));
  crypto::TSignatureVerifier c(ReadData("statement/public-c.pem"));
  EXPECT_EQ(a.Verify(s.signedBytes, s.signature), crypto::TSignatureCheck::Verified);
  EXPECT_EQ(c.Verify(s.signedBytes, s.signature), crypto::TSignatureCheck::NotVerified);
  EXPECT_EQ(a.Verify(Replace(s.signedBytes, "version 2.0", "version 3.0"), s.signature),
            crypto::TSignatureCheck::NotVerified);

  // `s` still holds the first statement here, so the empty date below also shows that parsing
  // clears an `expires` left from before. Without a date a statement doesn't expire, even 100000
  // days (some 273 years) ahead.
  ASSERT_TRUE(crypto::ParseReleaseStatement(ReadData("statement/v2.sig"), s));
  EXPECT_EQ(s.expires, "");
  EXPECT_FALSE(crypto::IsExpired(s, crypto::TodayUtc() + 100000));
}

// Each case starts from a statement that parses and breaks one rule, so the refusal can be put
// down to that edit. Some edits stay valid at an earlier step on purpose: "AAAA" is good base64
// but decodes to three zero bytes, which are no DER signature, and 1099511627777 is 2^40 + 1, just
// past the limit.
TEST(ReleaseStatementTest, EachMalformedStatementIsRefused) {
  const std::string good = ReadData("statement/v2-expires-2099.sig");
  // Skips the 7 characters of "sha256 " and takes the 64 hex digits of the 32-byte digest.
  const std::string sha = good.substr(good.find("sha256 ") + 7, 64);
  // Runs to the end of the text with its LF, so a replacement line must bring its own "\n".
  const std::string sigLine = good.substr(good.find("signature "));
  struct Case {
    const char* name;
    // A std::string rather than a char pointer, as the last case holds a NUL byte that would
    // otherwise end the text early.
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another format version", Replace(good, "statement 1", "statement 2")},
      {"CR LF line ends", Replace(good, "version 2.0\n", "version 2.0\r\n")},
      {"no LF at the end", good.substr(0, good.size() - 1)},
      {"a byte after the last LF", good + "x"},
      {"an empty line after", good + "\n"},
      {"unknown field", Replace(good, "length ", "channel beta\nlength ")},
      {"duplicate field", Replace(good, "length ", "version 2.0\nlength ")},
      {"fields out of order",
       Replace(Replace(good, "file runquarvel.exe\n", ""), "length ", "file runquarvel.exe\nlength ")},
      {"missing length", Replace(good, "length 3024\n", "")},
      {"missing signature", good.substr(0, good.find("signature "))},
      {"two blanks", Replace(good, "version 2.0", "version  2.0")},
      {"a path as the file", Replace(good, "file runquarvel.exe", "file ../runquarvel.exe")},
      {"version with a leading zero", Replace(good, "version 2.0", "version 02.0")},
      {"version with an empty part", Replace(good, "version 2.0", "version 2..0")},
      {"version with a letter", Replace(good, "version 2.0", "version 2.0b")},
      {"length zero", Replace(good, "length 3024", "length 0")},
      {"length with a sign", Replace(good, "length 3024", "length +3024")},
      {"length past 2^40", Replace(good, "length 3024", "length 1099511627777")},
      {"uppercase hex", Replace(good, sha, std::string(64, 'A'))},
      {"short hash", Replace(good, sha, sha.substr(1))},
      {"no such date", Replace(good, "2099-12-31", "2099-02-30")},
      {"date without zeros", Replace(good, "2099-12-31", "2099-1-31")},
      {"signature not base64", Replace(good, sigLine, "signature MEYC!\n")},
      {"signature not DER", Replace(good, sigLine, "signature AAAA\n")},
      {"over 4 KiB", Replace(good, "file ", "file " + std::string(5000, 'a'))},
      {"a NUL byte", Replace(good, "2.0", std::string("2.0\0", 4))},
  };
  for (const Case& c : cases) {
    TReleaseStatement s;
    EXPECT_FALSE(crypto::ParseReleaseStatement(c.text, s)) << c.name;
  }
}

TEST(ReleaseStatementTest, VersionsCompareNumberByNumber) {
  struct Case {
    const char* a;
    const char* b;
    // The expected sign: 1 when `a` is newer, -1 when it is older, 0 when equal. Parts compare as
    // numbers, so 1.10 is above 1.9, and a missing part counts as zero, so "1" equals "1.0".
    int order;
  } cases[] = {
      {"1.10", "1.9", 1}, {"1.9", "1.10", -1}, {"2.0", "2.0", 0}, {"1", "1.0", 0},
      {"1.0.1", "1", 1},  {"10", "9", 1},      {"0.9", "1", -1},  {"999999999", "999999998.9", 1},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(crypto::IsValidVersion(c.a) && crypto::IsValidVersion(c.b)) << c.a << " " << c.b;
    const int order = crypto::CompareVersions(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since only its sign matters.
    EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
  }
  // The long entries test the limits: nine parts are too many, and so are ten digits in one part,
  // while the nine digits of 999999999 pass above.
  for (const char* bad : {"", ".", "1.", ".1", "01", "1.-1", "1.2.3.4.5.6.7.8.9", "1234567890", "v1"}) {
    EXPECT_FALSE(crypto::IsValidVersion(bad)) << bad;
  }
}

TEST(ReleaseStatementTest, ExpiryHoldsThroughItsDay) {
  int64_t day = 0;
  ASSERT_TRUE(crypto::ParseDate("1970-01-02", day));
  EXPECT_EQ(day, 1);
  ASSERT_TRUE(crypto::ParseDate("2024-02-29", day));
  // Days count from 1970-01-01 as 0: 2024-01-01 is day 19723, and 31 days of January plus 28 of
  // February make 19782.
  EXPECT_EQ(day, 19782);
  EXPECT_FALSE(crypto::ParseDate("2023-02-29", day));
  // A real date, but before day 0, so it is refused.
  EXPECT_FALSE(crypto::ParseDate("1969-12-31", day));
  TReleaseStatement s;
  ASSERT_TRUE(crypto::ParseReleaseStatement(ReadData("statement/expired.sig"), s));
  ASSERT_TRUE(crypto::ParseDate("2020-01-01", day));
  // The statement is still good on its expiry date itself and expires with the next day.
  EXPECT_FALSE(crypto::IsExpired(s, day));
  EXPECT_TRUE(crypto::IsExpired(s, day + 1));
  EXPECT_TRUE(crypto::IsExpired(s, crypto::TodayUtc()));
}

TEST(ReleaseStatementTest, Sha256InPiecesEqualsTheKnownDigest) {
  crypto::TSha256 hash;
  hash.Update("a", 1);
  hash.Update("bc", 2);
  // The published SHA-256 digest of "abc": splitting the input between calls must not change the
  // result.
  EXPECT_EQ(Hex(hash.Final()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ReleaseStatementTest, AKeyFileMayHoldSeveralKeys) {
  const std::string a = ReadData("statement/public-a.pem");
  const std::string b = ReadData("statement/public-b.pem");
  EXPECT_EQ(crypto::SplitPublicKeyPems(a).size(), 1u);
  const auto both = crypto::SplitPublicKeyPems(ReadData("statement/keys-ab.pem"));
  // Stops the test here on a wrong count, since both[1] is read next.
  ASSERT_EQ(both.size(), 2u);
  crypto::TSignatureVerifier second(both[1]);
  TReleaseStatement s;
  ASSERT_TRUE(crypto::ParseReleaseStatement(ReadData("statement/v2-key-b.sig"), s));
  // Keys come back in file order, so the second one must verify the statement made with key b.
  EXPECT_EQ(second.Verify(s.signedBytes, s.signature), crypto::TSignatureCheck::Verified);
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += a;
  // Nothing, text after a key, text before it, more keys than allowed, and a key whose END line is
  // cut short. A good key in the file doesn't save it: the whole file is refused.
  for (const std::string& bad : {std::string(), a + "junk", "junk" + a, nine, a.substr(0, a.size() - 10)}) {
    EXPECT_THROW(crypto::SplitPublicKeyPems(bad), crypto::ESignatureKeyError);
  }
}

}  // namespace
