// Tests of one-time-password responses: the dictionary, the published RFC 2289 values, the challenge
// reader and the six-word form.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ftp/IdFTPExceptions.h"
#include "ftp/IdOTPCalculator.h"
#include "platform/rtl/SysUtils.h"
#include "support/TestPaths.h"

namespace {

std::vector<std::string> ReadDataLines(const std::string& name) {
  const std::string path = std::string(quarvel::test::TestDataDir()) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << "cannot open " << path;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

const std::vector<std::string>& DataFileWords() {
  static const std::vector<std::string> words = ReadDataLines("otp-dictionary.txt");
  return words;
}

TEST(IdOTPCalculatorTest, DictionaryTableMatchesDataFile) {
  const std::vector<std::string>& words = DataFileWords();
  ASSERT_EQ(words.size(), 2048u);
  ASSERT_EQ(IdOTPDictionary.size(), 2048u);
  for (std::size_t i = 0; i < words.size(); ++i) {
    ASSERT_EQ(IdOTPDictionary[i], words[i]) << "entry " << i;
    EXPECT_EQ(IdOTPDictionary[i].size() <= 3, i <= 570) << "entry " << i;
  }
  EXPECT_EQ(IdOTPDictionary[0], "A");
  EXPECT_EQ(IdOTPDictionary[2047], "YOKE");
}

// One verification example of RFC 2289, appendix C.
struct Rfc2289Vector {
  std::string algorithm;  // "MD4", "MD5" or "SHA1"
  std::string passPhrase;
  std::string seed;
  int count = 0;
  std::uint64_t key = 0;
  std::string sixWords;
};

// Fixed-width lines: algorithm [0, 5), pass phrase [5, 21) (it may hold spaces), seed [21, 28), count
// [28, 31), key as four groups of four hex digits [33, 52), six words from 53 on.
std::vector<Rfc2289Vector> ReadVectors() {
  std::vector<Rfc2289Vector> vectors;
  for (const std::string& line : ReadDataLines("rfc2289-vectors.txt")) {
    if (line.empty() || line[0] == '#') continue;
    EXPECT_GT(line.size(), 53u) << line;
    if (line.size() <= 53) continue;
    Rfc2289Vector v;
    v.algorithm = rtl::Trim(line.substr(0, 5));
    v.passPhrase = rtl::TrimRight(line.substr(5, 16));
    v.seed = rtl::Trim(line.substr(21, 7));
    v.count = std::stoi(line.substr(28, 3));
    std::string keyHex = line.substr(33, 19);
    std::erase(keyHex, ' ');
    v.key = std::stoull(keyHex, nullptr, 16);
    v.sixWords = line.substr(53);
    vectors.push_back(v);
  }
  return vectors;
}

TEST(IdOTPCalculatorTest, KeysAndResponsesMatchRfc2289Values) {
  const std::vector<Rfc2289Vector> vectors = ReadVectors();
  ASSERT_EQ(vectors.size(), 27u);
  for (const Rfc2289Vector& v : vectors) {
    SCOPED_TRACE(v.algorithm + " '" + v.passPhrase + "' " + v.seed + " " + std::to_string(v.count));
    std::uint64_t key = 0;
    if (v.algorithm == "MD4") {
      key = TIdOTPCalculator::OTPKeyMD4(v.seed, v.passPhrase, v.count);
    } else if (v.algorithm == "MD5") {
      key = TIdOTPCalculator::OTPKeyMD5(v.seed, v.passPhrase, v.count);
    } else {
      ASSERT_EQ(v.algorithm, "SHA1");
      key = TIdOTPCalculator::OTPKeySHA1(v.seed, v.passPhrase, v.count);
    }
    EXPECT_EQ(key, v.key) << std::hex << key << " vs " << v.key;
    EXPECT_EQ(TIdOTPCalculator::OTPSixWords(v.key), v.sixWords);

    // The same example as a server's challenge.
    const std::string challenge =
        "otp-" + rtl::LowerCase(v.algorithm) + " " + std::to_string(v.count) + " " + v.seed + "\r\n";
    EXPECT_TRUE(IdIsOTPChallenge(challenge));
    EXPECT_EQ(IdOTPResponse(challenge, v.passPhrase), v.sixWords);
  }
}

TEST(IdOTPCalculatorTest, RecognisesOnlyLowerCaseChallengesWithKnownMethods) {
  const struct {
    const char* text;
    bool challenge;
  } cases[] = {
      {"Response to otp-md5 499 ke1234 required.\r\n", true},
      {"otp-md4 1 seed\r\n", true},
      {"otp-sha1 99 seed\r\n", true},
      {"otp-sha1", true},  // the word runs to the end of the text
      {"Password required for bob.\r\nUse otp-md5 12 ab34 ext\r\n", true},
      {"OTP-md5 499 ke1234\r\n", false},
      {"otp-MD5 499 ke1234\r\n", false},
      {"otp-Sha1 499 ke1234\r\n", false},
      {"otp-rmd160 499 ke1234\r\n", false},
      {"otp-md55 499 ke1234\r\n", false},
      {"otp-md5\r\n", false},  // the word runs to the next space, so it holds the CR LF
      {"s/key 99 ke1234\r\n", false},
      {"Password required for bob.\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IdIsOTPChallenge(c.text), c.challenge) << c.text;
  }
}

TEST(IdOTPCalculatorTest, ReadsTheChallengeWhereverItStandsAndHowEverTheSeedEnds) {
  // RFC 2289 values for pass phrase "This is a test." and seed "TeSt".
  const std::string md5Count99 = "BAIL TUFT BITS GANG CHEF THY";
  const std::string md4Count99 = "NOTE OUT IBIS SINK NAVE MODE";
  const std::string sha1Count0 = "MILT VARY MAST OK SEES WENT";
  // The largest sequence number taken, computed by the key operation itself (which has no limit).
  const std::string md5AtLimit = TIdOTPCalculator::OTPSixWords(
      TIdOTPCalculator::OTPKeyMD5("TeSt", "This is a test.", IdOTPMaxSequenceNumber));
  const struct {
    const char* text;
    const std::string& response;
  } cases[] = {
      {"otp-md5 99 TeSt\r\n", md5Count99},
      {"otp-md5 99 TeSt ext\r\n", md5Count99},
      {"otp-md5 99 TeSt", md5Count99},
      {"otp-md5 99 TeSt\nnext line\n", md5Count99},
      {"Response to otp-md5 99 TeSt required.\r\n", md5Count99},
      {"Password required for bob.\r\notp-md5 99 TeSt\r\n", md5Count99},
      {"otp-md5 99 TeSt otp-md4 1 other\r\n", md5Count99},  // the first challenge counts
      {"otp-md5 99 test\r\n", md5Count99},                  // seed case does not matter
      {"otp-md5 99 TEST\r\n", md5Count99},
      {"otp-md4 \t99\x01 TeSt\r\n", md4Count99},  // control characters around the number are trimmed
      {"otp-sha1 0 TeSt\r\n", sha1Count0},
      {"otp-sha1 -1 TeSt\r\n", sha1Count0},  // a negative count is no repetition, as 0
      {"otp-sha1 -99 TeSt\r\n", sha1Count0},
      {"otp-md5 100000 TeSt\r\n", md5AtLimit},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IdOTPResponse(c.text, "This is a test."), c.response) << c.text;
  }
  // The pass phrase is hashed as given: another case is another response.
  EXPECT_NE(IdOTPResponse("otp-md5 99 TeSt\r\n", "this is a test."), md5Count99);
}

TEST(IdOTPCalculatorTest, TextWithoutMarkGivesEmptyResponse) {
  for (const char* text : {"", "Password required for bob.\r\n", "OTP-MD5 99 TeSt\r\n", "otp md5 99 TeSt"}) {
    EXPECT_EQ(IdOTPResponse(text, "This is a test."), "") << text;
  }
}

TEST(IdOTPCalculatorTest, BadNumberOrMethodRaises) {
  enum Kind { Conversion, TooLarge, UnknownMethod };
  const struct {
    const char* text;
    Kind kind;
    const char* message;
  } cases[] = {
      {"otp-md4  99 TeSt\r\n", Conversion, "'' is not a valid integer value"},
      {"otp-md5 ninety TeSt\r\n", Conversion, "'ninety' is not a valid integer value"},
      {"otp-md5 99999999999 TeSt\r\n", Conversion, "'99999999999' is not a valid integer value"},
      {"otp-md5\r\n", Conversion, "'' is not a valid integer value"},  // the number is read before the method
      // Refused before any hashing: at one digest per step the largest would take most of an hour.
      {"otp-md5 100001 TeSt\r\n", TooLarge, "OTP sequence number 100001 exceeds the limit of 100000"},
      {"otp-sha1 2147483647 TeSt\r\n", TooLarge,
       "OTP sequence number 2147483647 exceeds the limit of 100000"},
      {"otp-md4 +5000000 TeSt\r\n", TooLarge, "OTP sequence number 5000000 exceeds the limit of 100000"},
      {"otp-rmd160 99 TeSt\r\n", UnknownMethod, "Unknown OTP method"},
      {"otp-MD5 99 TeSt\r\n", UnknownMethod, "Unknown OTP method"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      IdOTPResponse(c.text, "This is a test.");
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
      switch (c.kind) {
        case Conversion:
          EXPECT_NE(dynamic_cast<const rtl::EConvertError*>(&e), nullptr);
          break;
        case TooLarge:
          EXPECT_NE(dynamic_cast<const EIdFTPOTPSequenceNumberTooLarge*>(&e), nullptr);
          break;
        case UnknownMethod:
          EXPECT_NE(dynamic_cast<const EIdFTPUnknownOTPMethodException*>(&e), nullptr);
          break;
      }
    }
  }
}

// Six words from the dictionary's entries: five 11-bit groups, then the last 9 bits with the checksum
// (sum of the 2-bit groups mod 4) appended. Single bits show which word each bit reaches.
TEST(IdOTPCalculatorTest, SixWordsCarryElevenBitGroupsAndChecksum) {
  const struct {
    std::uint64_t key;
    int entries[6];
  } cases[] = {
      {0, {0, 0, 0, 0, 0, 0}},
      {~std::uint64_t{0}, {2047, 2047, 2047, 2047, 2047, 2044}},  // checksum 32 * 3 mod 4 = 0
      {std::uint64_t{1} << 63, {1024, 0, 0, 0, 0, 2}},            // top bit: word 1 and checksum 2
      {std::uint64_t{1} << 62, {512, 0, 0, 0, 0, 1}},
      {std::uint64_t{1} << 9, {0, 0, 0, 0, 1, 2}},  // last bit of word 5 still changes word 6
      {1, {0, 0, 0, 0, 0, 5}},                      // (1 << 2) + checksum 1
      {3, {0, 0, 0, 0, 0, 15}},                     // (3 << 2) + checksum 3
      {0x1ff, {0, 0, 0, 0, 0, 2045}},               // (511 << 2) + checksum (1 + 3 + 3 + 3 + 3) mod 4
  };
  const std::vector<std::string>& words = DataFileWords();
  ASSERT_EQ(words.size(), 2048u);
  for (const auto& c : cases) {
    std::string expected;
    for (const int entry : c.entries) expected += (expected.empty() ? "" : " ") + words[entry];
    EXPECT_EQ(TIdOTPCalculator::OTPSixWords(c.key), expected) << std::hex << c.key;
  }
}

}  // namespace
