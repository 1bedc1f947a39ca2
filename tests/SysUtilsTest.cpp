// Integer text, trimming, case, time encoding, formatting and line splitting.
#include <gtest/gtest.h>

#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"

namespace {

// For a row with ok false the value is not compared; the test checks instead that the output
// stayed untouched.
struct IntCase {
  const char* text;
  bool ok;
  int32_t value;
};

// Hexadecimal text is read as a magnitude and not as a bit pattern: $FFFFFFFF is 4294967295 and
// out of range, not -1, while -$80000000 just fits. The smallest value is written -2147483647 - 1
// because 2147483648 does not fit a 32-bit int before the minus applies.
const IntCase kInt32Cases[] = {
    {"0", true, 0},
    {"137", true, 137},
    {"  137", true, 137},  // leading spaces
    {"+12", true, 12},
    {"-12", true, -12},
    {"  -12", true, -12},
    {"007", true, 7},
    {"$FF", true, 255},
    {"$ff", true, 255},
    {"xA", true, 10},
    {"X1f", true, 31},
    {"0x10", true, 16},
    {"0X10", true, 16},
    {"-$10", true, -16},
    {"+0x7FFFFFFF", true, 2147483647},
    {"2147483647", true, 2147483647},
    {"-2147483648", true, -2147483647 - 1},
    {"-$80000000", true, -2147483647 - 1},
    {"2147483648", false, 0},  // out of range
    {"-2147483649", false, 0},
    {"$80000000", false, 0},
    {"$FFFFFFFF", false, 0},
    {"", false, 0},  // the empty text is not integer text
    {" ", false, 0},
    {"+", false, 0},
    {"-", false, 0},
    {"$", false, 0},
    {"0x", false, 0},
    {"137.", false, 0},  // nothing after the digits
    {"137 ", false, 0},  // trailing blanks are not accepted
    {" 12 ", false, 0},
    {"\t12", false, 0},  // only code 32 leads
    {"1 2", false, 0},
    {"- 12", false, 0},
    {"--1", false, 0},
    {"12a", false, 0},
    {"$G", false, 0},
    {"0x-1", false, 0},
};

TEST(SysUtilsTest, IntegerTextFor32Bits) {
  for (const IntCase& c : kInt32Cases) {
    // No row holds -999, so finding it afterwards proves that a failed conversion did not write to
    // the output.
    int32_t v = -999;
    EXPECT_EQ(rtl::TryStrToInt(c.text, v), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(v, c.value) << "'" << c.text << "'";
      EXPECT_EQ(rtl::StrToInt(c.text), c.value);
    } else {
      EXPECT_EQ(v, -999) << "value untouched for '" << c.text << "'";
      // StrToInt has to refuse the same texts as TryStrToInt, by throwing with the text quoted
      // unchanged, blanks included.
      try {
        rtl::StrToInt(c.text);
        ADD_FAILURE() << "no error for '" << c.text << "'";
      } catch (const rtl::EConvertError& e) {
        EXPECT_EQ(e.Message(), "'" + std::string(c.text) + "' is not a valid integer value");
      }
    }
  }
}

TEST(SysUtilsTest, IntegerTextFor64Bits) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // 2147483648 is refused for 32 bits and accepted here. The other rows sit on the limits of 64
  // bits or one step past them, where an overflow during parsing would show.
  const Case cases[] = {
      {"2147483648", true, 2147483648LL},        {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN}, {"$7FFFFFFFFFFFFFFF", true, INT64_MAX},
      {"9223372036854775808", false, 0},         {"-9223372036854775809", false, 0},
      {"99999999999999999999999", false, 0},     {"12 ", false, 0},
  };
  for (const Case& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(rtl::TryStrToInt64(c.text, v), c.ok) << c.text;
    // IsNumeric has to agree with the 64-bit conversion, so digits that overflow do not count as
    // numeric.
    EXPECT_EQ(rtl::IsNumeric(c.text), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  EXPECT_THROW(rtl::StrToInt64("x"), rtl::EConvertError);
  EXPECT_EQ(rtl::IntToStr(-42), "-42");
  // The smallest value is the hard one for output: negating it overflows, as its magnitude has no
  // positive 64-bit counterpart.
  EXPECT_EQ(rtl::IntToStr(INT64_MIN), "-9223372036854775808");
}

TEST(SysUtilsTest, TrimRemovesEveryCharacterUpToCode32) {
  // Six characters: five from the literal and a NUL appended separately.
  const std::string blanks = std::string("\x01\t\r\n ", 5) + std::string(1, '\0');
  EXPECT_EQ(rtl::Trim(blanks + "a b" + blanks), "a b");
  EXPECT_EQ(rtl::TrimLeft(blanks + "a b "), "a b ");
  EXPECT_EQ(rtl::TrimRight(" a b" + blanks), " a b");
  EXPECT_EQ(rtl::Trim("   "), "");
  // 0xA0 is 160, but as a signed char it is -96; a signed comparison with 32 would trim it.
  EXPECT_EQ(rtl::Trim("\xA0x\xA0"), "\xA0x\xA0");  // 8-bit characters are not blanks
}

TEST(SysUtilsTest, CaseMappingIsAsciiOnly) {
  EXPECT_EQ(rtl::UpperCase("abc-XYZ \xE9"), "ABC-XYZ \xE9");
  EXPECT_EQ(rtl::LowerCase("ABC-xyz \xC9"), "abc-xyz \xC9");
  EXPECT_TRUE(rtl::SameText("Site Zone", "SITE zone"));
  EXPECT_FALSE(rtl::SameText("SITE", "SITE "));
  // In Latin-1 these bytes are the small and capital form of one letter; they count as different
  // because case folding stops at ASCII.
  EXPECT_FALSE(rtl::SameText("\xE9", "\xC9"));
}

TEST(SysUtilsTest, EncodeTime) {
  EXPECT_DOUBLE_EQ(rtl::EncodeTime(0, 0, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(rtl::EncodeTime(5, 0, 0, 0), 5.0 / 24);
  // A time is a fraction of a day: 5:00 is 5/24, and 1:30 is 1/24 + 30/1440 = 0.0625.
  EXPECT_DOUBLE_EQ(rtl::EncodeTime(1, 30, 0, 0), 1.0 / 24 + 30.0 / 1440);
  EXPECT_DOUBLE_EQ(rtl::EncodeTime(23, 59, 59, 999), (86400000.0 - 1) / 86400000.0);
  // Each row puts one field a single step past its largest value and leaves the others at 0, so
  // every limit is tested by itself.
  const unsigned bad[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}};
  for (const auto& b : bad) {
    try {
      rtl::EncodeTime(b[0], b[1], b[2], b[3]);
      ADD_FAILURE() << b[0] << ":" << b[1] << ":" << b[2] << "." << b[3];
    } catch (const rtl::EConvertError& e) {
      EXPECT_EQ(e.Message(), "Invalid argument to time encode");
    }
  }
}

TEST(SysUtilsTest, Format) {
  EXPECT_EQ(rtl::Format("Invalid Port Range (%d - %d)", 6000, 5000), "Invalid Port Range (6000 - 5000)");
  // A result of 1000 characters shows that the output is not cut to a small fixed buffer.
  EXPECT_EQ(rtl::Format("%s", std::string(1000, 'a').c_str()), std::string(1000, 'a'));
  EXPECT_EQ(rtl::Format("%s", ""), "");
}

TEST(SysUtilsTest, SplitLines) {
  using V = std::vector<std::string>;
  EXPECT_EQ(rtl::SplitLines(""), V{});
  EXPECT_EQ(rtl::SplitLines("a"), V{"a"});
  // CR LF counts as one terminator, and a lone LF or a lone CR also ends a line.
  EXPECT_EQ(rtl::SplitLines("a\r\nb\nc\rd"), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(rtl::SplitLines("a\r\n"), V{"a"});
  // A terminator closes a line and does not open another: the final LF adds no empty entry, while
  // the doubled one in the middle does.
  EXPECT_EQ(rtl::SplitLines("a\n\nb\n"), (V{"a", "", "b"}));
  // One terminator by itself closes one empty line, unlike the empty text, which has no lines at
  // all.
  EXPECT_EQ(rtl::SplitLines("\r\n"), V{""});
  EXPECT_EQ(rtl::SplitLines("a\n\r"), (V{"a", ""}));  // LF CR is two terminators
}

TEST(SysUtilsTest, ErrorBoxTextAppendsFullStopAfterCodesAbove46) {
  struct Case {
    std::string message;
    std::string shown;
  };
  // The last character decides: a code above 46 gets a full stop. The full stop is 46 itself, so
  // it is not doubled, while the digit 7 (55) and the colon (58) get one. The byte 0xE9 is 233
  // unsigned; read as signed it would be -23 and get none.
  const Case cases[] = {
      {"Connection refused", "Connection refused."},
      {"Connection Closed Gracefully.", "Connection Closed Gracefully."},
      {"Socket Error # 10061\r\nConnection refused.", "Socket Error # 10061\r\nConnection refused."},
      {"File not found\r\n", "File not found\r\n"},  // reply texts end in a line break
      {"ends in a blank ", "ends in a blank "},
      {"", ""},
      {"ends in a digit 7", "ends in a digit 7."},
      {"ends in a slash /", "ends in a slash /."},  // '/' is 47
      {"ends in a dash -", "ends in a dash -"},     // '-' is 45
      {"ends in a comma,", "ends in a comma,"},     // ',' is 44
      {"ends in a colon:", "ends in a colon:."},
      {"ends in a bracket)", "ends in a bracket)"},             // ')' is 41
      {std::string("8-bit \xE9"), std::string("8-bit \xE9.")},  // compared as unsigned
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtl::ErrorBoxText(c.message), c.shown) << c.message;
  }
}

}  // namespace
