// Tests of the application title rule and the set text of settings.
#include <gtest/gtest.h>

#include "platform/rtl/Exception.h"
#include "platform/ui/UiText.h"

namespace {

TEST(UiTextTest, ApplicationTitleFromPath) {
  struct Case {
    const char* path;
    const char* title;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Quarvel\\QuarvelUpdate.exe", "Quarvelupdate"},
      {"C:\\x\\QUARVEL.Update.exe", "Quarvel"},             // cut at the first ".", not the last
      {"/usr/local/bin/quarvel-update", "quarvel-update"},  // first character kept as it is
      {"c:\\tools\\uPDATE.EXE", "update"},
      {"D:Setup.exe", "Setup"},                 // drive without directory
      {"C:\\dir.with.dots\\Prog.exe", "Prog"},  // dots in directories do not count
      {"relative/ÄBC.exe", "Äbc"},              // only ASCII letters change case
      {"X.exe", "X"},
      {"C:\\x\\.hidden", ""},
      {"NoExtension", "Noextension"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::ApplicationTitleFromPath(c.path), c.title) << c.path;
  }
}

TEST(UiTextTest, SplitSetText) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ui::SplitSetText("[biSystemMenu]"), V{"biSystemMenu"});
  EXPECT_EQ(ui::SplitSetText(" [ biSystemMenu , biMinimize ] "), (V{"biSystemMenu", "biMinimize"}));
  EXPECT_EQ(ui::SplitSetText("biSystemMenu,biHelp"), (V{"biSystemMenu", "biHelp"}));
  EXPECT_EQ(ui::SplitSetText("[]"), V{});
  EXPECT_EQ(ui::SplitSetText(""), V{});
  for (const char* bad : {"[biSystemMenu", "biSystemMenu]", "[a,,b]", "[a,]", "[", ","}) {
    EXPECT_THROW(ui::SplitSetText(bad), rtl::EConvertError) << bad;
  }
}

}  // namespace
