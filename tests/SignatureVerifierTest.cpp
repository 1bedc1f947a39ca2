// Tests of the detached-signature check: a table of files and signatures against the publisher's key
// (test vectors made with the OpenSSL command line, tests/data/signature), and the strict reading of the
// key.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crypto/SignatureVerifier.h"
#include "platform/rtl/Classes.h"
#include "support/TestPaths.h"

namespace {

using crypto::ESignatureKeyError;
using crypto::TSignatureCheck;
using crypto::TSignatureVerifier;

std::string ReadData(const std::string& name) {
  const std::string path = std::string(quarvel::test::TestDataDir()) + "/signature/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << "cannot open " << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

const char* Name(TSignatureCheck c) {
  switch (c) {
    case TSignatureCheck::Verified:
      return "Verified";
    case TSignatureCheck::NotVerified:
      return "NotVerified";
    case TSignatureCheck::Malformed:
      return "Malformed";
    case TSignatureCheck::EmptyData:
      return "EmptyData";
  }
  return "?";
}

TEST(SignatureVerifierTest, ChecksEachFileAndSignature) {
  const std::string launcher = ReadData("launcher.bin");
  const std::string signature = ReadData("launcher.sig");
  ASSERT_GT(launcher.size(), 1000u);
  ASSERT_GE(signature.size(), 8u);
  std::string flippedFile = launcher;
  flippedFile[launcher.size() / 2] ^= 0x01;
  std::string flippedSignature = signature;
  flippedSignature.back() ^= 0x01;  // inside s: still well formed

  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    TSignatureCheck expected;
  } cases[] = {
      {"good signature", launcher, signature, TSignatureCheck::Verified},
      {"one bit flipped in the file", flippedFile, signature, TSignatureCheck::NotVerified},
      {"one bit flipped in the signature", launcher, flippedSignature, TSignatureCheck::NotVerified},
      {"another key's signature", launcher, ReadData("launcher-other-key.sig"), TSignatureCheck::NotVerified},
      {"signature cut short", launcher, signature.substr(0, signature.size() - 1),
       TSignatureCheck::Malformed},
      {"signature with a byte appended", launcher, signature + std::string(1, '\0'),
       TSignatureCheck::Malformed},
      {"P-384 signature", launcher, ReadData("launcher-p384.sig"), TSignatureCheck::Malformed},
      {"RSA signature", launcher, ReadData("launcher-rsa.sig"), TSignatureCheck::Malformed},
      {"0-byte signature file", launcher, "", TSignatureCheck::Malformed},
      // The publisher's own signature of the empty file: an empty download is never taken as signed.
      {"empty file, its genuine signature", "", ReadData("empty.sig"), TSignatureCheck::EmptyData},
      {"empty file, 0-byte signature", "", "", TSignatureCheck::EmptyData},
  };
  TSignatureVerifier verifier(ReadData("publisher-public.pem"));
  for (const Case& c : cases) {
    rtl::TMemoryStream data;
    data.WriteBuffer(c.data.data(),
                     c.data.size());  // the position ends at the end: Verify reads from the start
    EXPECT_STREQ(Name(verifier.Verify(data, Bytes(c.signature))), Name(c.expected)) << c.name;
  }
}

TEST(SignatureVerifierTest, ReadsTheSignatureStrictly) {
  // SEQUENCE { INTEGER r, INTEGER s } with r = s = 1 except where a row changes it.
  struct Case {
    const char* name;
    std::vector<uint8_t> der;
    bool accepted;
  } cases[] = {
      {"minimal", {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}, true},
      {"zero r", {0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x01}, false},
      {"negative r", {0x30, 0x06, 0x02, 0x01, 0x81, 0x02, 0x01, 0x01}, false},
      {"needless leading zero", {0x30, 0x07, 0x02, 0x02, 0x00, 0x01, 0x02, 0x01, 0x01}, false},
      {"needed leading zero", {0x30, 0x07, 0x02, 0x02, 0x00, 0x81, 0x02, 0x01, 0x01}, true},
      {"sequence length past the end", {0x30, 0x07, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}, false},
      {"integer length past the end", {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x05, 0x01}, false},
      {"long-form length", {0x30, 0x81, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}, false},
      {"one integer only", {0x30, 0x03, 0x02, 0x01, 0x01}, false},
      {"not a sequence", {0x31, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}, false},
      {"header only", {0x30}, false},
  };
  // r of 34 bytes: a zero, then 33 value bytes (too wide for P-256).
  std::vector<uint8_t> wide(2 + 2 + 34 + 3, 0x80);
  wide[0] = 0x30;
  wide[1] = static_cast<uint8_t>(wide.size() - 2);
  wide[2] = 0x02;
  wide[3] = 34;
  wide[4] = 0x00;
  wide[38] = 0x02;
  wide[39] = 0x01;
  wide[40] = 0x01;
  uint8_t rs[64];
  for (const Case& c : cases) EXPECT_EQ(crypto::detail::ParseSignatureDer(c.der, rs), c.accepted) << c.name;
  EXPECT_FALSE(crypto::detail::ParseSignatureDer(wide, rs));

  const std::vector<uint8_t> leadingZero{0x30, 0x07, 0x02, 0x02, 0x00, 0x81, 0x02, 0x01, 0x05};
  ASSERT_TRUE(crypto::detail::ParseSignatureDer(leadingZero, rs));
  EXPECT_EQ(rs[31], 0x81);
  EXPECT_EQ(rs[30], 0x00);
  EXPECT_EQ(rs[63], 0x05);
}

TEST(SignatureVerifierTest, RefusesEveryKeyButAP256PublicKey) {
  const std::string good = ReadData("publisher-public.pem");
  const size_t bodyStart = good.find('\n') + 1;
  std::string badChar = good;
  badChar[bodyStart + 5] = '*';
  std::string cut = good;
  cut.erase(bodyStart + 4, 4);  // one base64 group less: the DER is 3 bytes short
  std::string pointNotOnCurve = good;
  // The last base64 group holds the end of Y: a changed Y is (almost surely) no point of the curve.
  const size_t endLine = good.find("-----END");
  pointNotOnCurve[endLine - 4] = pointNotOnCurve[endLine - 4] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string pem;
  } cases[] = {
      {"empty", ""},
      {"RSA public key", ReadData("rsa-public.pem")},
      {"P-384 public key", ReadData("p384-public.pem")},
      {"not base64", badChar},
      {"DER cut short", cut},
      {"no end line", good.substr(0, endLine)},
      {"private-key label", "-----BEGIN PRIVATE KEY-----" +
                                good.substr(good.find('\n'), endLine - good.find('\n')) +
                                "-----END PRIVATE KEY-----\n"},
      {"two keys", good + good},
      {"point not on the curve", pointNotOnCurve},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(TSignatureVerifier verifier(c.pem), ESignatureKeyError) << c.name;
  }
  // Line ends of either kind and blanks around the block are fine.
  std::string crlf;
  for (char ch : good) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  EXPECT_NO_THROW(TSignatureVerifier verifier("\n  " + crlf + "\n"));
}

}  // namespace
