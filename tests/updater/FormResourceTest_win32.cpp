// The stored settings as the Windows program reads them, from an RCDATA resource found through the wide
// API: a UTF-8 caption comes through byte for byte and is the window's caption. The resource CAPTIONTEST
// is the program's settings with the caption replaced (tests/updater/CMakeLists.txt).
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/testing/TestUi.h"
#include "updater/FormResource.h"
#include "updater/Unit1.h"

namespace {

TEST(FormResourceTest, Utf8CaptionComesThroughTheResourceIntact) {
  const std::string caption =
      "Quarvel Update \xE2\x80\x94 \xC3\x9Cn\xC3\xAF"
      "c\xC3\xB8"
      "d\xC3\xA9 \xE2\x9C\x93";
  const std::string text = FormResource("CAPTIONTEST");
  EXPECT_NE(text.find("Caption = \"" + caption + "\"\n"), std::string::npos);
  // Everything else as in the program's own resource.
  std::string own = FormResource(kForm1Resource);
  const size_t line = own.find("Caption = ");
  ASSERT_NE(line, std::string::npos);
  own.replace(line, own.find('\n', line) - line, "Caption = \"" + caption + "\"");
  EXPECT_EQ(text, own);

  ui::testing::TTestUi ui;
  TForm1 form(nullptr, text);
  EXPECT_EQ(form.Caption(), caption);
}

}  // namespace
