// Forms.cpp: the form's settings, their stored names and rules, and closing.
#include "platform/ui/Forms.h"

#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Application.h"
#include "platform/ui/Backend.h"
#include "platform/ui/UiText.h"

namespace {

const char* const kPositionNames[] = {"poDesigned",        "poDefault",        "poDefaultPosOnly",
                                      "poDefaultSizeOnly", "poScreenCenter",   "poDesktopCenter",
                                      "poMainFormCenter",  "poOwnerFormCenter"};
const char* const kBorderIconNames[] = {"biSystemMenu", "biMinimize", "biMaximize", "biHelp"};

[[noreturn]] void InvalidValue(const std::string& value) {
  throw rtl::EConvertError("Invalid property value: " + value);
}

int CheckedInt(int64_t v) {
  if (v < INT32_MIN || v > INT32_MAX) InvalidValue(rtl::IntToStr(v));
  return static_cast<int>(v);
}

TPropertyInfo IntegerProperty(const char* name, std::function<int()> get, std::function<void(int)> set) {
  TPropertyInfo p;
  p.Name = name;
  p.PropKind = TPropertyInfo::Kind::Integer;
  p.GetOrdinal = [get] { return static_cast<int64_t>(get()); };
  p.SetOrdinal = [set](int64_t v) { set(CheckedInt(v)); };
  return p;
}

}  // namespace

TForm::TForm(TComponent* AOwner)
    : TComponent(AOwner), font_(std::make_unique<TFont>()), icon_(std::make_unique<TIcon>()) {
  font_->OnChange = [this] { AppearanceChanged(); };
  icon_->OnChange = [this] { AppearanceChanged(); };
}

TForm::~TForm() {
  // The window goes first, while the settings it shows still exist; the owned components follow in the
  // base destructor.
  ui::TApplicationAccess::FormGone(*this);
  peer_.reset();
}

std::vector<TPropertyInfo> TForm::PublishedProperties() {
  using Kind = TPropertyInfo::Kind;
  std::vector<TPropertyInfo> props;
  props.push_back(IntegerProperty(
      "Left", [this] { return left_; }, [this](int v) { SetLeft(v); }));
  props.push_back(IntegerProperty(
      "Top", [this] { return top_; }, [this](int v) { SetTop(v); }));
  TPropertyInfo caption;
  caption.Name = "Caption";
  caption.PropKind = Kind::String;
  caption.GetString = [this] { return caption_; };
  caption.SetString = [this](const std::string& v) { SetCaption(v); };
  props.push_back(caption);
  props.push_back(IntegerProperty(
      "ClientHeight", [this] { return clientHeight_; }, [this](int v) { SetClientHeight(v); }));
  props.push_back(IntegerProperty(
      "ClientWidth", [this] { return clientWidth_; }, [this](int v) { SetClientWidth(v); }));
  TPropertyInfo color;
  color.Name = "Color";
  color.PropKind = Kind::Enumeration;
  color.EnumNames = ColorNames();
  color.GetOrdinal = [this]() -> int64_t {
    const auto& names = ColorNames();
    for (size_t i = 0; i < names.size(); ++i) {
      if (ColorFromName(names[i]) == color_) return static_cast<int64_t>(i);
    }
    return -1;
  };
  color.SetOrdinal = [this](int64_t v) {
    const auto& names = ColorNames();
    if (v < 0 || v >= static_cast<int64_t>(names.size())) InvalidValue(rtl::IntToStr(v));
    SetColor(ColorFromName(names[v]));
  };
  props.push_back(color);
  TPropertyInfo font;
  font.Name = "Font";
  font.PropKind = Kind::Object;
  font.GetObject = [this] { return font_.get(); };
  props.push_back(font);
  TPropertyInfo icon;
  icon.Name = "Icon";
  icon.PropKind = Kind::Object;
  icon.GetObject = [this] { return icon_.get(); };
  props.push_back(icon);
  TPropertyInfo position;
  position.Name = "Position";
  position.PropKind = Kind::Enumeration;
  position.EnumNames.assign(std::begin(kPositionNames), std::end(kPositionNames));
  position.GetOrdinal = [this] { return static_cast<int64_t>(position_); };
  position.SetOrdinal = [this](int64_t v) {
    if (v < 0 || v >= static_cast<int64_t>(std::size(kPositionNames))) InvalidValue(rtl::IntToStr(v));
    SetPosition(static_cast<TPosition>(v));
  };
  props.push_back(position);
  TPropertyInfo borderIcons;
  borderIcons.Name = "BorderIcons";
  borderIcons.PropKind = Kind::String;
  borderIcons.GetString = [this] { return BorderIconsToString(borderIcons_); };
  borderIcons.SetString = [this](const std::string& v) { SetBorderIcons(BorderIconsFromString(v)); };
  props.push_back(borderIcons);
  props.push_back(IntegerProperty(
      "PixelsPerInch", [this] { return pixelsPerInch_; }, [this](int v) { SetPixelsPerInch(v); }));
  return props;
}

void TForm::SetLeft(int value) {
  left_ = value;
  BoundsChanged();
}

void TForm::SetTop(int value) {
  top_ = value;
  BoundsChanged();
}

void TForm::SetCaption(const std::string& value) {
  caption_ = value;
  if (peer_) peer_->CaptionChanged();
}

void TForm::SetClientHeight(int value) {
  if (value < 0) InvalidValue(rtl::IntToStr(value));
  clientHeight_ = value;
  BoundsChanged();
}

void TForm::SetClientWidth(int value) {
  if (value < 0) InvalidValue(rtl::IntToStr(value));
  clientWidth_ = value;
  BoundsChanged();
}

void TForm::SetColor(TColor value) {
  color_ = value;
  AppearanceChanged();
}

void TForm::SetPosition(TPosition value) {
  position_ = value;
  BoundsChanged();
}

void TForm::SetBorderIcons(const TBorderIcons& value) {
  borderIcons_ = value;
  AppearanceChanged();
}

void TForm::SetPixelsPerInch(int value) {
  if (value <= 0) InvalidValue(rtl::IntToStr(value));
  pixelsPerInch_ = value;
  BoundsChanged();
  AppearanceChanged();
}

void TForm::Close() {
  // No close query: the form always agrees. The main form's window stays until the loop has ended, so
  // the user sees no gap between the last message and the end of the program.
  if (Application != nullptr && Application->MainForm() == this) {
    Application->Terminate();
    return;
  }
  if (peer_) peer_->Hide();
  ui::TApplicationAccess::FormGone(*this);
}

bool TForm::Visible() const { return peer_ && peer_->Visible(); }

void TForm::SetPeer(std::unique_ptr<ui::TFormPeer> peer) { peer_ = std::move(peer); }

void TForm::BoundsChanged() {
  if (peer_) peer_->BoundsChanged();
}

void TForm::AppearanceChanged() {
  if (peer_) peer_->AppearanceChanged();
}

std::string BorderIconsToString(const TBorderIcons& icons) {
  std::string out = "[";
  for (TBorderIcon i : icons) {
    if (out.size() > 1) out += ", ";
    out += kBorderIconNames[i];
  }
  return out + "]";
}

TBorderIcons BorderIconsFromString(const std::string& text) {
  TBorderIcons icons;
  for (const std::string& name : ui::SplitSetText(text)) {
    bool found = false;
    for (size_t i = 0; i < std::size(kBorderIconNames); ++i) {
      if (rtl::SameText(kBorderIconNames[i], name)) {
        icons.insert(static_cast<TBorderIcon>(i));
        found = true;
      }
    }
    if (!found) InvalidValue(text);
  }
  return icons;
}
