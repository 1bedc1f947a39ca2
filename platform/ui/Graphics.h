// Colours, fonts and icons of windows: the setting objects a form holds.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/component/Component.h"
#include "platform/ui/IconDecoder.h"

// A colour: 0x00BBGGRR for a plain colour, 0xFF0000nn for the system's colour number nn (clBtnFace ...).
using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;

// The system colours, by the system's colour number.
constexpr TColor SystemColor(int index) {
  return static_cast<TColor>(0xFF000000u | static_cast<uint32_t>(index));
}
constexpr TColor clScrollBar = SystemColor(0);
constexpr TColor clBackground = SystemColor(1);
constexpr TColor clActiveCaption = SystemColor(2);
constexpr TColor clInactiveCaption = SystemColor(3);
constexpr TColor clMenu = SystemColor(4);
constexpr TColor clWindow = SystemColor(5);
constexpr TColor clWindowFrame = SystemColor(6);
constexpr TColor clMenuText = SystemColor(7);
constexpr TColor clWindowText = SystemColor(8);
constexpr TColor clCaptionText = SystemColor(9);
constexpr TColor clActiveBorder = SystemColor(10);
constexpr TColor clInactiveBorder = SystemColor(11);
constexpr TColor clAppWorkSpace = SystemColor(12);
constexpr TColor clHighlight = SystemColor(13);
constexpr TColor clHighlightText = SystemColor(14);
constexpr TColor clBtnFace = SystemColor(15);
constexpr TColor clBtnShadow = SystemColor(16);
constexpr TColor clGrayText = SystemColor(17);
constexpr TColor clBtnText = SystemColor(18);
constexpr TColor clInactiveCaptionText = SystemColor(19);
constexpr TColor clBtnHighlight = SystemColor(20);
constexpr TColor cl3DDkShadow = SystemColor(21);
constexpr TColor cl3DLight = SystemColor(22);
constexpr TColor clInfoText = SystemColor(23);
constexpr TColor clInfoBk = SystemColor(24);

// True for a system colour (clBtnFace ...); its number is then SystemColorIndex().
constexpr bool IsSystemColor(TColor c) { return (static_cast<uint32_t>(c) & 0xFF000000u) == 0xFF000000u; }
constexpr int SystemColorIndex(TColor c) { return static_cast<int>(static_cast<uint32_t>(c) & 0xFFu); }

// The named colours ("clBlack" ... "clWhite", "clScrollBar" ... "clInfoBk"), in the order of the stored
// enumeration of a colour setting. A colour setting set to a colour without a name reads back as -1.
const std::vector<std::string>& ColorNames();
// The colour with that name (ASCII case-insensitive); raises rtl::EConvertError
// "Invalid property value: <name>" when there is none.
TColor ColorFromName(const std::string& name);

// A character set number: 0 ANSI, 1 default (the system's), 2 symbol, 255 OEM ...
using TFontCharset = uint8_t;
// The named character sets ("ANSI_CHARSET", "DEFAULT_CHARSET", ... "OEM_CHARSET") in the order of the
// stored enumeration of Font.Charset, and their numbers.
const std::vector<std::string>& CharsetNames();
TFontCharset CharsetFromName(const std::string& name);  // raises rtl::EConvertError like ColorFromName

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = std::set<TFontStyle>;
// The set as stored text, "[fsBold, fsItalic]", and back (brackets optional, names separated by commas
// and blanks, ASCII case-insensitive; raises rtl::EConvertError "Invalid property value: <text>").
std::string FontStylesToString(const TFontStyles& styles);
TFontStyles FontStylesFromString(const std::string& text);

// A font description; the window system picks the nearest font it has.
//
// Stored settings (PublishedProperties), in this order:
//   Charset  Enumeration of CharsetNames()     ("DEFAULT_CHARSET")
//   Color    Enumeration of ColorNames()       ("clWindowText")
//   Height   Integer: pixels at the form's PixelsPerInch; negative = character height without the
//            internal leading (-11 is 8 points at 96 pixels per inch)
//   Name     String                            ("Tahoma")
//   Style    String: a set, "[]", "[fsBold]", "[fsBold, fsItalic]" (brackets optional)
class TFont : public TPersistent {
 public:
  TFont();
  std::string ClassName() const override { return "TFont"; }
  void Assign(const TPersistent& source) override;
  std::vector<TPropertyInfo> PublishedProperties() override;

  TFontCharset Charset() const { return charset_; }
  void SetCharset(TFontCharset value);
  TColor Color() const { return color_; }
  void SetColor(TColor value);
  int Height() const { return height_; }
  void SetHeight(int value);
  const std::string& Name() const { return name_; }
  void SetName(const std::string& value);
  const TFontStyles& Style() const { return style_; }
  void SetStyle(const TFontStyles& value);

  // Called after every change (the form passes it on to its window).
  std::function<void()> OnChange;

 private:
  void Changed();
  TFontCharset charset_;
  TColor color_;
  int height_;
  std::string name_;
  TFontStyles style_;
};

// An icon: the bytes of an icon file (.ico) holding at least one picture.
//
// Stored setting (PublishedProperties):
//   Data  String: the whole .ico file, byte for byte (empty = no icon of its own)
class TIcon : public TPersistent {
 public:
  std::string ClassName() const override { return "TIcon"; }
  void Assign(const TPersistent& source) override;
  std::vector<TPropertyInfo> PublishedProperties() override;

  bool Empty() const { return data_.empty(); }
  const std::string& Data() const { return data_; }
  // Takes the bytes of an .ico file; an empty string clears the icon. Raises rtl::EConvertError
  // "Invalid icon: <reason>" for bytes that are not an icon file, keeping the old icon.
  void SetData(const std::string& icoFileBytes);
  // The picture closest to 32 x 32 (the largest when none is that size), decoded; empty when Empty().
  TIconImage Image() const;

  // Called after every change.
  std::function<void()> OnChange;

 private:
  std::string data_;
};
