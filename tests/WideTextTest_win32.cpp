/*
 * Checks the conversions between UTF-8 and UTF-16: valid text must survive the round trip, and
 * broken input must become U+FFFD rather than fail.
 */
#include <gtest/gtest.h>

#include "platform/rtl/WideText_win32.h"

namespace {

TEST(WideTextTest, RoundTripsTextOutsideEveryCodePage) {
  // Latin, Greek, a check mark (BMP) and an emoji (a surrogate pair in UTF-16).
  const std::string utf8 =
      "\xC3\x9Cn\xC3\xAF"
      "c\xC3\xB8"
      "d\xC3\xA9 \xE2\x9C\x93 \xCE\xA9 \xF0\x9F\x98\x80.bin";
  const std::wstring wide = rtl::Widen(utf8);
  EXPECT_EQ(wide, L"\u00DCn\u00EFc\u00F8d\u00E9 \u2713 \u03A9 \U0001F600.bin");
  EXPECT_EQ(rtl::Narrow(wide), utf8);
  EXPECT_EQ(rtl::Narrow(wide.c_str()), utf8);
}

TEST(WideTextTest, BrokenInputBecomesReplacementCharacters) {
  // The literal is split because \xFFb would be read as one hex escape.
  EXPECT_EQ(rtl::Widen("a\xFF"
                       "b"),
            L"a\uFFFDb");
  // A lone high surrogate has no UTF-8 form; EF BF BD is U+FFFD.
  EXPECT_EQ(rtl::Narrow(std::wstring(L"a") + wchar_t(0xD800) + L"b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(rtl::Widen(""), L"");
  EXPECT_EQ(rtl::Narrow(static_cast<const wchar_t*>(nullptr)), "");
}

}  // namespace
