// Tests of the icon decoder on the program's own icons and on damaged files, and of the colour names.
#include <gtest/gtest.h>

#include <set>

#include "platform/rtl/Exception.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/icons/QuarvelIcons.h"

namespace {

TEST(GraphicsTest, TheTwoIconsAre32By32In16ColoursAndDiffer) {
  const TIconImage window = ui::DecodeIcon(QuarvelWindowIcon());
  const TIconImage main = ui::DecodeIcon(QuarvelMainIcon());
  for (const TIconImage* image : {&window, &main}) {
    EXPECT_EQ(image->Width, 32);
    EXPECT_EQ(image->Height, 32);
    EXPECT_EQ(image->BitsPerPixel, 4);
    ASSERT_EQ(image->Pixels.size(), 32u * 32u);
    std::set<TPixel> colours(image->Pixels.begin(), image->Pixels.end());
    EXPECT_GE(colours.size(), 4u);   // a picture, not a blank
    EXPECT_LE(colours.size(), 17u);  // 16 colours and transparent
  }
  EXPECT_NE(window.Pixels, main.Pixels);
  // Corners of the round main icon are transparent; its centre is not.
  EXPECT_EQ(main.Pixels[0] >> 24, 0u);
  EXPECT_EQ(main.Pixels[16 * 32 + 8] >> 24, 0xFFu);
}

TEST(GraphicsTest, DamagedIconsAreRefused) {
  const std::string good = QuarvelWindowIcon();
  std::string wrongType = good;
  wrongType[2] = 2;  // a cursor file
  std::string outside = good;
  outside[18] = static_cast<char>(0xFF);  // picture offset beyond the end
  std::string compressed = good;
  compressed[22 + 16] = 1;  // run-length compression
  const std::string cases[] = {"", "abc", good.substr(0, 100), wrongType, outside, compressed};
  for (const std::string& data : cases) {
    EXPECT_THROW(ui::DecodeIcon(data), rtl::EConvertError) << data.size();
  }
  TIcon icon;
  icon.SetData(good);
  EXPECT_THROW(icon.SetData(good.substr(0, 700)), rtl::EConvertError);
  EXPECT_EQ(icon.Data(), good);
}

TEST(GraphicsTest, ColourAndCharsetNames) {
  EXPECT_EQ(ColorFromName("clBtnFace"), static_cast<TColor>(0xFF00000Fu));
  EXPECT_EQ(ColorFromName("CLWINDOWTEXT"), clWindowText);
  EXPECT_EQ(ColorFromName("clRed"), 0x0000FF);
  EXPECT_THROW(ColorFromName("clPlaid"), rtl::EConvertError);
  EXPECT_EQ(CharsetFromName("DEFAULT_CHARSET"), 1);
  EXPECT_EQ(CharsetFromName("OEM_CHARSET"), 255);
  EXPECT_TRUE(IsSystemColor(clBtnFace));
  EXPECT_EQ(SystemColorIndex(clBtnFace), 15);
  EXPECT_FALSE(IsSystemColor(clWhite));
}

}  // namespace
