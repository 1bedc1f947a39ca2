// Graphics.cpp: colour and character-set names, and the font and icon setting objects.
#include "platform/ui/Graphics.h"

#include <utility>

#include "platform/component/PropertyTable.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/IconDecoder.h"
#include "platform/ui/UiText.h"

namespace {

// Translates colour and character-set names to and from their values, and implements the font and
// icon objects a form holds. Two fixed tables serve both directions: an unknown name raises an
// error, while a value without a name gives -1. An entry's position in its table is the ordinal
// the published properties work with. Font and icon changes are stored first and then announced
// through OnChange, which is how a form learns of them. An icon keeps its file bytes and decodes
// them whenever its picture is asked for.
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

// The ordinal is the position here, not the character set number: SHIFTJIS_CHARSET has number 128
// but ordinal 4. Inserting or moving an entry changes the ordinals of those after it.
const NamedCharset kCharsets[] = {
    {"ANSI_CHARSET", 0},      {"DEFAULT_CHARSET", 1},    {"SYMBOL_CHARSET", 2},
    {"MAC_CHARSET", 77},      {"SHIFTJIS_CHARSET", 128}, {"HANGEUL_CHARSET", 129},
    {"JOHAB_CHARSET", 130},   {"GB2312_CHARSET", 134},   {"CHINESEBIG5_CHARSET", 136},
    {"GREEK_CHARSET", 161},   {"TURKISH_CHARSET", 162},  {"VIETNAMESE_CHARSET", 163},
    {"HEBREW_CHARSET", 177},  {"ARABIC_CHARSET", 178},   {"BALTIC_CHARSET", 186},
    {"RUSSIAN_CHARSET", 204}, {"THAI_CHARSET", 222},     {"EASTEUROPE_CHARSET", 238},
    {"OEM_CHARSET", 255},
};

// Works for both tables because their entries each have a name member. The array is taken by
// reference, so its length is kept for the loop.
template <class Table>
std::vector<std::string> NamesOf(const Table& table) {
  std::vector<std::string> names;
  for (const auto& entry : table) names.emplace_back(entry.name);
  return names;
}

// Gives the index of the first entry with this value: clGreen gives 2, and a plain colour such as
// 0x123456, which is not in the table, gives -1.
int ColorOrdinal(TColor color) {
  for (size_t i = 0; i < std::size(kColors); ++i) {
    if (kColors[i].color == color) return static_cast<int>(i);
  }
  return -1;
}

// Character set 2 gives ordinal 2, but 77 gives 3; a number not listed, such as 3, gives -1.
int CharsetOrdinal(TFontCharset charset) {
  for (size_t i = 0; i < std::size(kCharsets); ++i) {
    if (kCharsets[i].charset == charset) return static_cast<int>(i);
  }
  return -1;
}

// The noreturn mark lets the lookup functions below end with this call instead of a return value.
[[noreturn]] void InvalidValue(const std::string& value) {
  throw rtl::EConvertError("Invalid property value: " + value);
}

}  // namespace

const std::vector<std::string>& ColorNames() {
  // Built on the first call and then shared, so the returned reference stays valid for later
  // callers.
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
    // A source that is not a TFont is left to the base class, and this font's fields are not
    // touched here.
    TPersistent::Assign(source);
    return;
  }
  // OnChange is deliberately not among the copied members: this font must go on reporting to its
  // own form, not to the source's.
  charset_ = other->charset_;
  color_ = other->color_;
  height_ = other->height_;
  name_ = other->name_;
  style_ = other->style_;
  // One notification after all five fields, so the listener never sees a half-copied font.
  Changed();
}

std::vector<TPropertyInfo> TFont::PublishedProperties() {
  using T = TFont;
  // The ordinal functions index the same tables that supply the names, so names and values stay in
  // step. The Height limits apply to the published property; SetHeight itself does not check them.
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

// Like the other font setters, this notifies even when the value is unchanged.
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
  // A font used without a listener has an empty OnChange, and calling an empty std::function would
  // throw.
  if (OnChange) OnChange();
}

namespace {
// Indexed by the TFontStyle value, so the order must follow the enumerators.
const char* const kFontStyleNames[] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
}  // namespace

std::string FontStylesToString(const TFontStyles& styles) {
  std::string out = "[";
  for (TFontStyle s : styles) {
    // More than the opening bracket means a name is already there and needs a separator: fsBold
    // and fsItalic give "[fsBold, fsItalic]".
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
    // The message carries the whole text, not just the unknown name, and no partial set is
    // returned.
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
  // No decoding is needed here: data_ is only ever set by SetData, which checks it, or copied from
  // another icon.
  data_ = other->data_;
  if (OnChange) OnChange();
}

std::vector<TPropertyInfo> TIcon::PublishedProperties() {
  // Going through SetData means stored bytes get the same check as bytes set in code.
  return TPropertyTable<TIcon>(*this).String("Data", &TIcon::Data, &TIcon::SetData).Build();
}

// The picture decoded here is discarded, as the call serves only as a check. Empty input skips it,
// because empty means no icon.
void TIcon::SetData(const std::string& icoFileBytes) {
  // Decoding first: bytes that are no icon leave the old one in place.
  if (!icoFileBytes.empty()) ui::DecodeIcon(icoFileBytes);
  data_ = icoFileBytes;
  if (OnChange) OnChange();
}

// Decodes afresh on each call, so a caller that needs the picture repeatedly does better to keep
// it.
TIconImage TIcon::Image() const { return data_.empty() ? TIconImage{} : ui::DecodeIcon(data_); }
