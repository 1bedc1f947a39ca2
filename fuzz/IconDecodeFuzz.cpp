// Fuzz target: the icon file (.ico) decoder, directly and through an icon setting.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/IconDecoder.h"

namespace {

void CheckImage(const TIconImage& image) {
  FUZZ_CHECK(image.Width >= 1 && image.Width <= 256);
  FUZZ_CHECK(image.Height >= 1 && image.Height <= 256);
  const int bpp = image.BitsPerPixel;
  FUZZ_CHECK(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32);
  FUZZ_CHECK(image.Pixels.size() == static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height));
  for (TPixel p : image.Pixels) FUZZ_CHECK((p >> 24) == 0 || (p >> 24) == 0xFF || bpp == 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  bool decoded = false;
  try {
    CheckImage(ui::DecodeIcon(bytes));
    decoded = true;
  } catch (const rtl::EConvertError& e) {
    FUZZ_CHECK(e.Message().rfind("Invalid icon: ", 0) == 0);
  }

  // The setting keeps the old icon when the new bytes are none.
  TIcon icon;
  try {
    icon.SetData(bytes);
    FUZZ_CHECK(decoded || bytes.empty());
    FUZZ_CHECK(icon.Data() == bytes);
    if (!bytes.empty()) CheckImage(icon.Image());
  } catch (const rtl::EConvertError&) {
    FUZZ_CHECK(!decoded);
    FUZZ_CHECK(icon.Empty());
  }
  return 0;
}
