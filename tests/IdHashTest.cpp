// Tests of the MD4, MD5 and SHA-1 digests against their published test values.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ftp/IdHashMessageDigest.h"
#include "ftp/IdHashSHA1.h"
#include "platform/rtl/Classes.h"

namespace {

// N is deduced from the digest array, so one function serves the 16-byte and the 20-byte digests.
// The text is lower case, as in the table of published values.
template <std::size_t N>
std::string Hex(const std::array<std::uint8_t, N>& digest) {
  std::string hex;
  for (const std::uint8_t b : digest) {
    // Room for two digits and the terminating null. The format keeps a leading zero, so byte 0x0a
    // becomes "0a" and the text stays at two characters per byte.
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

enum class Algorithm { MD4, MD5, SHA1 };

// SHA1 leaves the switch for the return at the end, so each path returns a value. An enumerator
// added without a case of its own would be digested as SHA-1.
std::string TextDigest(Algorithm algorithm, const std::string& text) {
  switch (algorithm) {
    case Algorithm::MD4:
      return Hex(TIdHashMessageDigest4().HashValue(text));
    case Algorithm::MD5:
      return Hex(TIdHashMessageDigest5().HashValue(text));
    case Algorithm::SHA1:
      break;
  }
  return Hex(TIdHashSHA1().HashValue(text));
}

// The stream is taken by reference because the caller checks where HashValue left its position.
std::string StreamDigest(Algorithm algorithm, rtl::TStream& stream) {
  switch (algorithm) {
    case Algorithm::MD4:
      return Hex(TIdHashMessageDigest4().HashValue(stream));
    case Algorithm::MD5:
      return Hex(TIdHashMessageDigest5().HashValue(stream));
    case Algorithm::SHA1:
      break;
  }
  return Hex(TIdHashSHA1().HashValue(stream));
}

struct DigestCase {
  Algorithm algorithm;
  std::string input;
  const char* digest;
};

// The two strings must stay above kPublishedCases: namespace-scope objects of one file are
// initialized in the order of their definitions, and the table is built from these.
const std::string kDigits = "1234567890";
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Repeat(kDigits, 8) gives the 80-byte message of the test suites, which is longer than one
// 64-byte block.
std::string Repeat(const std::string& s, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += s;
  return out;
}

// RFC 1320 and RFC 1321 appendix A.5 test suites; FIPS 180 examples (one block, two blocks from a
// 56-byte message that leaves no room for the length, and the 112-byte message); the million 'a's.
const DigestCase kPublishedCases[] = {
    {Algorithm::MD4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {Algorithm::MD4, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {Algorithm::MD4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {Algorithm::MD4, "message digest", "d9130a8164549fe818874806e1c7014b"},
    {Algorithm::MD4, "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {Algorithm::MD4, kAlnum, "043f8582f241db351ce627e153e7f0e4"},
    {Algorithm::MD4, Repeat(kDigits, 8), "e33b4ddc9c38f2199c3e7b164fcc0536"},
    {Algorithm::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {Algorithm::MD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {Algorithm::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {Algorithm::MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {Algorithm::MD5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {Algorithm::MD5, kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {Algorithm::MD5, Repeat(kDigits, 8), "57edf4a22be3c955ac49da2e2107b67a"},
    {Algorithm::MD5, std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    {Algorithm::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {Algorithm::SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {Algorithm::SHA1,
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
     "mnopqrstnopqrstu",
     "a49b2446a02c645bf419f995b67091253a04a259"},
    {Algorithm::SHA1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

TEST(IdHashTest, TextDigestsMatchPublishedValues) {
  for (const DigestCase& c : kPublishedCases) {
    // The input is cut to 40 characters so that the million-byte cases do not flood a failure
    // message; the size still tells them from shorter inputs.
    SCOPED_TRACE(c.input.substr(0, 40) + " (" + std::to_string(c.input.size()) + " bytes)");
    EXPECT_EQ(TextDigest(c.algorithm, c.input), c.digest);
  }
}

// The stream operation digests from the current position to the end and leaves the stream there; bytes
// before the position do not count.
TEST(IdHashTest, StreamDigestStartsAtCurrentPosition) {
  for (const DigestCase& c : kPublishedCases) {
    SCOPED_TRACE(c.input.substr(0, 40) + " (" + std::to_string(c.input.size()) + " bytes)");
    rtl::TMemoryStream stream;
    const std::string skipped = "skipped prefix";
    stream.WriteBuffer(skipped.data(), skipped.size());
    stream.WriteBuffer(c.input.data(), c.input.size());
    // The prefix is 14 bytes long, so digesting starts at offset 14. For the empty input that is
    // already the end of the stream, and the result must be the digest of no bytes.
    stream.SetPosition(static_cast<std::int64_t>(skipped.size()));
    EXPECT_EQ(StreamDigest(c.algorithm, stream), c.digest);
    EXPECT_EQ(stream.Position(), stream.Size());
  }
}

// A hash object starts afresh with every digest, so the key iterations may reuse one object.
TEST(IdHashTest, OneObjectDigestsSeveralInputsIndependently) {
  TIdHashMessageDigest5 md5;
  EXPECT_EQ(Hex(md5.HashValue("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Hex(md5.HashValue("a")), "0cc175b9c0f1b6a831c399e269772661");
  TIdHashSHA1 sha1;
  // The long input goes first on purpose: a chaining state or byte count left over from its 15625
  // blocks would change the digest of "abc" below.
  EXPECT_EQ(Hex(sha1.HashValue(std::string(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(Hex(sha1.HashValue("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
