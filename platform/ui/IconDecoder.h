// Decoding an icon file (.ico) into a picture, apart from any window system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One pixel of a decoded picture: 0xAARRGGBB, alpha 0 (transparent) or 255.
using TPixel = uint32_t;

// A decoded icon picture, rows from the top.
struct TIconImage {
  int Width = 0;
  int Height = 0;
  int BitsPerPixel = 0;  // of the stored picture (4 for a 16-colour icon)
  std::vector<TPixel> Pixels;
};

namespace ui {
// Decodes the picture of an .ico file closest to 32 x 32 (uncompressed 1, 4, 8, 24 or 32 bits per pixel
// with its transparency mask). Raises rtl::EConvertError "Invalid icon: <reason>".
TIconImage DecodeIcon(const std::string& icoFileBytes);
}  // namespace ui
