// Graphics.cpp: colour and character-set names, the font and icon setting objects, and the icon decoder.
#include "platform/ui/Graphics.h"

#include <cstring>
#include <utility>

#include "platform/component/PropertyTable.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/UiText.h"

namespace {

struct NamedColor {
  const char* name;
  TColor color;
};

// The stored enumeration of colour settings: this order is the ordinal.
const NamedColor kColors[] = {
    {"clBlack", clBlack},
    {"clMaroon", clMaroon},
    {"clGreen", clGreen},
    {"clOlive", clOlive},
    {"clNavy", clNavy},
    {"clPurple", clPurple},
    {"clTeal", clTeal},
    {"clGray", clGray},
    {"clSilver", clSilver},
    {"clRed", clRed},
    {"clLime", clLime},
    {"clYellow", clYellow},
    {"clBlue", clBlue},
    {"clFuchsia", clFuchsia},
    {"clAqua", clAqua},
    {"clWhite", clWhite},
    {"clScrollBar", clScrollBar},
    {"clBackground", clBackground},
    {"clActiveCaption", clActiveCaption},
    {"clInactiveCaption", clInactiveCaption},
    {"clMenu", clMenu},
    {"clWindow", clWindow},
    {"clWindowFrame", clWindowFrame},
    {"clMenuText", clMenuText},
    {"clWindowText", clWindowText},
    {"clCaptionText", clCaptionText},
    {"clActiveBorder", clActiveBorder},
    {"clInactiveBorder", clInactiveBorder},
    {"clAppWorkSpace", clAppWorkSpace},
    {"clHighlight", clHighlight},
    {"clHighlightText", clHighlightText},
    {"clBtnFace", clBtnFace},
    {"clBtnShadow", clBtnShadow},
    {"clGrayText", clGrayText},
    {"clBtnText", clBtnText},
    {"clInactiveCaptionText", clInactiveCaptionText},
    {"clBtnHighlight", clBtnHighlight},
    {"cl3DDkShadow", cl3DDkShadow},
    {"cl3DLight", cl3DLight},
    {"clInfoText", clInfoText},
    {"clInfoBk", clInfoBk},
};

struct NamedCharset {
  const char* name;
  TFontCharset charset;
};

const NamedCharset kCharsets[] = {
    {"ANSI_CHARSET", 0},      {"DEFAULT_CHARSET", 1},    {"SYMBOL_CHARSET", 2},
    {"MAC_CHARSET", 77},      {"SHIFTJIS_CHARSET", 128}, {"HANGEUL_CHARSET", 129},
    {"JOHAB_CHARSET", 130},   {"GB2312_CHARSET", 134},   {"CHINESEBIG5_CHARSET", 136},
    {"GREEK_CHARSET", 161},   {"TURKISH_CHARSET", 162},  {"VIETNAMESE_CHARSET", 163},
    {"HEBREW_CHARSET", 177},  {"ARABIC_CHARSET", 178},   {"BALTIC_CHARSET", 186},
    {"RUSSIAN_CHARSET", 204}, {"THAI_CHARSET", 222},     {"EASTEUROPE_CHARSET", 238},
    {"OEM_CHARSET", 255},
};

template <class Table>
std::vector<std::string> NamesOf(const Table& table) {
  std::vector<std::string> names;
  for (const auto& entry : table) names.emplace_back(entry.name);
  return names;
}

int ColorOrdinal(TColor color) {
  for (size_t i = 0; i < std::size(kColors); ++i) {
    if (kColors[i].color == color) return static_cast<int>(i);
  }
  return -1;
}

int CharsetOrdinal(TFontCharset charset) {
  for (size_t i = 0; i < std::size(kCharsets); ++i) {
    if (kCharsets[i].charset == charset) return static_cast<int>(i);
  }
  return -1;
}

[[noreturn]] void InvalidValue(const std::string& value) {
  throw rtl::EConvertError("Invalid property value: " + value);
}

// --- .ico reading: little-endian fields with bounds checks ---

[[noreturn]] void InvalidIcon(const std::string& reason) {
  throw rtl::EConvertError("Invalid icon: " + reason);
}

uint32_t ReadLE(const std::string& data, size_t offset, size_t bytes) {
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
    const size_t at = 6 + 16 * static_cast<size_t>(i);
    IconEntry e{};
    e.width = static_cast<int>(ReadLE(data, at, 1));
    e.height = static_cast<int>(ReadLE(data, at + 1, 1));
    if (e.width == 0) e.width = 256;
    if (e.height == 0) e.height = 256;
    e.bitCount = static_cast<int>(ReadLE(data, at + 6, 2));
    e.size = ReadLE(data, at + 8, 4);
    e.offset = ReadLE(data, at + 12, 4);
    if (e.offset > data.size() || e.size > data.size() - e.offset)
      InvalidIcon("a picture lies outside the file");
    entries.push_back(e);
  }
  return entries;
}

// 32 x 32 when there is one (most colours first), otherwise the largest.
const IconEntry& ChooseEntry(const std::vector<IconEntry>& entries) {
  const IconEntry* best = &entries.front();
  auto score = [](const IconEntry& e) {
    const bool exact = e.width == 32 && e.height == 32;
    return std::pair<int, int>(exact ? 1 : 0, exact ? e.bitCount : e.width * e.height);
  };
  for (const IconEntry& e : entries) {
    if (score(e) > score(*best)) best = &e;
  }
  return *best;
}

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
  if (width <= 0 || width > 256 || height <= 0 || height > 256) InvalidIcon("bad picture size");
  if (compression != 0) InvalidIcon("compressed pictures are not supported");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) InvalidIcon("unsupported colour depth");

  size_t pos = base + headerSize;
  std::vector<TPixel> palette;
  if (bpp <= 8) {
    if (colorsUsed == 0 || colorsUsed > (1u << bpp)) colorsUsed = 1u << bpp;
    for (uint32_t i = 0; i < colorsUsed; ++i) palette.push_back(ReadLE(data, pos + 4 * i, 3));
    pos += 4 * static_cast<size_t>(colorsUsed);
  }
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
        const unsigned index = (byte >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        rgb = index < palette.size() ? palette[index] : 0;
      } else if (bpp == 24) {
        rgb = ReadLE(data, row + 3 * static_cast<size_t>(x), 3);
      } else {
        const uint32_t v = ReadLE(data, row + 4 * static_cast<size_t>(x), 4);
        rgb = v & 0xFFFFFF;
        alpha = v >> 24;
        anyAlpha = anyAlpha || alpha != 0;
      }
      const auto maskByte = static_cast<unsigned char>(data[maskRow + x / 8]);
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

const std::vector<std::string>& ColorNames() {
  static const std::vector<std::string> names = NamesOf(kColors);
  return names;
}

TColor ColorFromName(const std::string& name) {
  for (const NamedColor& c : kColors) {
    if (rtl::SameText(c.name, name)) return c.color;
  }
  InvalidValue(name);
}

const std::vector<std::string>& CharsetNames() {
  static const std::vector<std::string> names = NamesOf(kCharsets);
  return names;
}

TFontCharset CharsetFromName(const std::string& name) {
  for (const NamedCharset& c : kCharsets) {
    if (rtl::SameText(c.name, name)) return c.charset;
  }
  InvalidValue(name);
}

// --- TFont ---

TFont::TFont() : charset_(1), color_(clWindowText), height_(-11), name_("Tahoma") {}

void TFont::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TFont*>(&source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  charset_ = other->charset_;
  color_ = other->color_;
  height_ = other->height_;
  name_ = other->name_;
  style_ = other->style_;
  Changed();
}

std::vector<TPropertyInfo> TFont::PublishedProperties() {
  using T = TFont;
  return TPropertyTable<T>(*this)
      .Enumeration("Charset", CharsetNames(), &T::Charset, &T::SetCharset, CharsetOrdinal,
                   [](int64_t ordinal) { return kCharsets[ordinal].charset; })
      .Enumeration("Color", ColorNames(), &T::Color, &T::SetColor, ColorOrdinal,
                   [](int64_t ordinal) { return kColors[ordinal].color; })
      .Integer("Height", &T::Height, &T::SetHeight, -32768, 32767)
      .String("Name", &T::Name, &T::SetName)
      .String(
          "Style", [](T& font) { return FontStylesToString(font.Style()); },
          [](T& font, const std::string& v) { font.SetStyle(FontStylesFromString(v)); })
      .Build();
}

void TFont::SetCharset(TFontCharset value) {
  charset_ = value;
  Changed();
}

void TFont::SetColor(TColor value) {
  color_ = value;
  Changed();
}

void TFont::SetHeight(int value) {
  height_ = value;
  Changed();
}

void TFont::SetName(const std::string& value) {
  name_ = value;
  Changed();
}

void TFont::SetStyle(const TFontStyles& value) {
  style_ = value;
  Changed();
}

void TFont::Changed() {
  if (OnChange) OnChange();
}

namespace {
const char* const kFontStyleNames[] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
}  // namespace

std::string FontStylesToString(const TFontStyles& styles) {
  std::string out = "[";
  for (TFontStyle s : styles) {
    if (out.size() > 1) out += ", ";
    out += kFontStyleNames[s];
  }
  return out + "]";
}

TFontStyles FontStylesFromString(const std::string& text) {
  TFontStyles styles;
  for (const std::string& name : ui::SplitSetText(text)) {
    bool found = false;
    for (size_t i = 0; i < std::size(kFontStyleNames); ++i) {
      if (rtl::SameText(kFontStyleNames[i], name)) {
        styles.insert(static_cast<TFontStyle>(i));
        found = true;
      }
    }
    if (!found) InvalidValue(text);
  }
  return styles;
}

// --- TIcon ---

void TIcon::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TIcon*>(&source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  data_ = other->data_;
  if (OnChange) OnChange();
}

std::vector<TPropertyInfo> TIcon::PublishedProperties() {
  return TPropertyTable<TIcon>(*this).String("Data", &TIcon::Data, &TIcon::SetData).Build();
}

void TIcon::SetData(const std::string& icoFileBytes) {
  // Decoding first: bytes that are no icon leave the old one in place.
  if (!icoFileBytes.empty()) ui::DecodeIcon(icoFileBytes);
  data_ = icoFileBytes;
  if (OnChange) OnChange();
}

TIconImage TIcon::Image() const { return data_.empty() ? TIconImage{} : ui::DecodeIcon(data_); }

namespace ui {

TIconImage DecodeIcon(const std::string& icoFileBytes) {
  const std::vector<IconEntry> entries = ReadDirectory(icoFileBytes);
  return DecodeBitmap(icoFileBytes, ChooseEntry(entries));
}

}  // namespace ui
