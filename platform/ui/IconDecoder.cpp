// IconDecoder.cpp: reading an icon file (.ico): its directory, the choice of picture and the bitmap.
#include "platform/ui/IconDecoder.h"

#include <cstring>

#include "platform/rtl/Exception.h"

namespace {

// --- .ico reading: little-endian fields with bounds checks ---

[[noreturn]] void InvalidIcon(const std::string& reason) {
  throw rtl::EConvertError("Invalid icon: " + reason);
}

// Builds the value from the lowest byte up, so the bytes 28 01 give 0x0128. Four bytes is the
// widest read that fits the result. A read past the end raises instead of returning a partial
// value.
uint32_t ReadLE(const std::string& data, size_t offset, size_t bytes) {
  // The offset is compared first, so the subtraction cannot wrap below zero, and no sum is formed
  // that could overflow.
  if (offset > data.size() || bytes > data.size() - offset) InvalidIcon("the file is cut short");
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(data[offset + i])) << (8 * i);
  return value;
}

struct IconEntry {
  int width;
  int height;
  int bitCount;
  uint32_t size;
  uint32_t offset;
};

std::vector<IconEntry> ReadDirectory(const std::string& data) {
  if (ReadLE(data, 0, 2) != 0 || ReadLE(data, 2, 2) != 1) InvalidIcon("not an icon file");
  const uint32_t count = ReadLE(data, 4, 2);
  if (count == 0) InvalidIcon("the file holds no picture");
  std::vector<IconEntry> entries;
  for (uint32_t i = 0; i < count; ++i) {
    // Records of 16 bytes follow the 6-byte header, so entry 2 starts at byte 38.
    const size_t at = 6 + 16 * static_cast<size_t>(i);
    IconEntry e{};
    e.width = static_cast<int>(ReadLE(data, at, 1));
    e.height = static_cast<int>(ReadLE(data, at + 1, 1));
    // One byte cannot hold 256, so the format stores that size as 0.
    if (e.width == 0) e.width = 256;
    if (e.height == 0) e.height = 256;
    e.bitCount = static_cast<int>(ReadLE(data, at + 6, 2));
    e.size = ReadLE(data, at + 8, 4);
    e.offset = ReadLE(data, at + 12, 4);
    // DecodeBitmap relies on this check when it compares the first bytes of a picture without a
    // bounds test of its own.
    if (e.offset > data.size() || e.size > data.size() - e.offset)
      InvalidIcon("a picture lies outside the file");
    entries.push_back(e);
  }
  return entries;
}

// 32 x 32 when there is one (most colours first), otherwise the largest.
const IconEntry& ChooseEntry(const std::vector<IconEntry>& entries) {
  // The list must not be empty; ReadDirectory has already refused a file without entries. The
  // result refers into the list, so the list has to outlive it.
  const IconEntry* best = &entries.front();
  auto score = [](const IconEntry& e) {
    const bool exact = e.width == 32 && e.height == 32;
    // Pairs compare by their first member, then by the second: a 32 x 32 entry with 4 bits scores
    // (1, 4) and beats a 256 x 256 one with (0, 65536).
    return std::pair<int, int>(exact ? 1 : 0, exact ? e.bitCount : e.width * e.height);
  };
  for (const IconEntry& e : entries) {
    // Strictly greater, so the earlier entry wins a tie.
    if (score(e) > score(*best)) best = &e;
  }
  return *best;
}

// Takes size and depth from the bitmap's own header; the directory's values for them serve only to
// choose the picture.
TIconImage DecodeBitmap(const std::string& data, const IconEntry& entry) {
  const size_t base = entry.offset;
  if (entry.size >= 8 && std::memcmp(data.data() + base, "\x89PNG", 4) == 0) {
    InvalidIcon("compressed pictures are not supported");
  }
  const uint32_t headerSize = ReadLE(data, base, 4);
  if (headerSize < 40) InvalidIcon("unknown picture header");
  const auto width = static_cast<int32_t>(ReadLE(data, base + 4, 4));
  const auto doubleHeight = static_cast<int32_t>(ReadLE(data, base + 8, 4));
  const int bpp = static_cast<int>(ReadLE(data, base + 14, 2));
  const uint32_t compression = ReadLE(data, base + 16, 4);
  uint32_t colorsUsed = ReadLE(data, base + 32, 4);
  // The stored height covers the colour picture and the transparency mask below it.
  const int32_t height = doubleHeight / 2;
  // Checked before the strides and the pixel buffer are sized, which keeps the buffer at 65536
  // pixels or fewer. A negative stored height ends here too.
  if (width <= 0 || width > 256 || height <= 0 || height > 256) InvalidIcon("bad picture size");
  if (compression != 0) InvalidIcon("compressed pictures are not supported");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) InvalidIcon("unsupported colour depth");

  size_t pos = base + headerSize;
  std::vector<TPixel> palette;
  if (bpp <= 8) {
    // Zero stands for a full table, 16 colours at 4 bits. The count also moves pos, so it decides
    // where the colour rows begin.
    if (colorsUsed == 0 || colorsUsed > (1u << bpp)) colorsUsed = 1u << bpp;
    for (uint32_t i = 0; i < colorsUsed; ++i) palette.push_back(ReadLE(data, pos + 4 * i, 3));
    pos += 4 * static_cast<size_t>(colorsUsed);
  }
  // Rows are padded to whole 4-byte units: 33 pixels at 4 bits are 132 bits, which round up to 5
  // units or 20 bytes.
  const size_t colorStride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
  const size_t maskStride = ((static_cast<size_t>(width) + 31) / 32) * 4;
  const size_t colorPos = pos;
  const size_t maskPos = colorPos + colorStride * height;
  // Reading the last mask byte checks that the whole picture is inside the file.
  ReadLE(data, maskPos + maskStride * height - 1, 1);

  TIconImage image;
  image.Width = width;
  image.Height = height;
  image.BitsPerPixel = bpp;
  image.Pixels.resize(static_cast<size_t>(width) * height);
  bool anyAlpha = false;
  for (int y = 0; y < height; ++y) {
    // Rows are stored from the bottom up.
    const size_t row = colorPos + colorStride * (height - 1 - y);
    const size_t maskRow = maskPos + maskStride * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      TPixel rgb = 0;
      uint32_t alpha = 0xFF;
      if (bpp <= 8) {
        const size_t bit = static_cast<size_t>(x) * bpp;
        const auto byte = static_cast<unsigned char>(data[row + bit / 8]);
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and takes the
        // upper half of the byte; x = 1 shifts by 0 and takes the lower half.
        const unsigned index = (byte >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // A table shorter than the depth allows leaves some indexes without a colour; they become
        // black.
        rgb = index < palette.size() ? palette[index] : 0;
      } else if (bpp == 24) {
        rgb = ReadLE(data, row + 3 * static_cast<size_t>(x), 3);
      } else {
        const uint32_t v = ReadLE(data, row + 4 * static_cast<size_t>(x), 4);
        rgb = v & 0xFFFFFF;
        alpha = v >> 24;
        // One nonzero alpha anywhere is enough to keep the stored alpha for the whole picture.
        anyAlpha = anyAlpha || alpha != 0;
      }
      const auto maskByte = static_cast<unsigned char>(data[maskRow + x / 8]);
      // One bit per pixel, highest bit first: x = 9 is bit 6 of the second byte.
      const bool transparent = (maskByte >> (7 - x % 8)) & 1;
      // A 32-bit picture carries its own alpha; the mask counts only when it has none (see below).
      if (bpp != 32 && transparent) alpha = 0;
      image.Pixels[static_cast<size_t>(y) * width + x] = (alpha << 24) | rgb;
    }
  }
  if (bpp == 32 && !anyAlpha) {
    // An old-style 32-bit picture without alpha values: the mask decides.
    for (int y = 0; y < height; ++y) {
      const size_t maskRow = maskPos + maskStride * (height - 1 - y);
      for (int x = 0; x < width; ++x) {
        const auto maskByte = static_cast<unsigned char>(data[maskRow + x / 8]);
        const bool transparent = (maskByte >> (7 - x % 8)) & 1;
        TPixel& p = image.Pixels[static_cast<size_t>(y) * width + x];
        p = (p & 0xFFFFFF) | (transparent ? 0u : 0xFF000000u);
      }
    }
  }
  return image;
}

}  // namespace

namespace ui {

TIconImage DecodeIcon(const std::string& icoFileBytes) {
  // Kept in a local because the chosen entry is a reference into this list.
  const std::vector<IconEntry> entries = ReadDirectory(icoFileBytes);
  return DecodeBitmap(icoFileBytes, ChooseEntry(entries));
}

}  // namespace ui
