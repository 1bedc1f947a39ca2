// Forms.cpp: the form's settings, their stored names and rules, and closing.
#include "platform/ui/Forms.h"

#include "platform/component/PropertyTable.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Application.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiText.h"

namespace {

// Keeps a form's settings and passes changes on to its window. Most setters store the value and
// then notify the peer, through BoundsChanged for placement and size or AppearanceChanged for
// looks; with no peer yet, the value is just kept. PublishedProperties routes stored values
// through the same setters, so they meet the same checks. SetPeer attaches or removes the window
// together with the windows of the controls the form owns.
const char* const kPositionNames[] = {"poDesigned",        "poDefault",        "poDefaultPosOnly",
                                      "poDefaultSizeOnly", "poScreenCenter",   "poDesktopCenter",
                                      "poMainFormCenter",  "poOwnerFormCenter"};
// Indexed by the TBorderIcon value, so each name must stand at its enumerator's place: biMaximize
// is 2 and is the third entry.
const char* const kBorderIconNames[] = {"biSystemMenu", "biMinimize", "biMaximize", "biHelp"};

// Callers raise this before they store anything, which is what keeps the old value after a
// refusal.
[[noreturn]] void InvalidValue(const std::string& value) {
  throw rtl::EConvertError("Invalid property value: " + value);
}

}  // namespace

TForm::TForm(TComponent* AOwner)
    : TComponent(AOwner), font_(std::make_unique<TFont>()), icon_(std::make_unique<TIcon>()) {
  // Changes made directly through Font() or Icon() reach the window only by these callbacks. The
  // form owns both objects, so the captured pointer lasts as long as they do.
  font_->OnChange = [this] { AppearanceChanged(); };
  icon_->OnChange = [this] { AppearanceChanged(); };
}

TForm::~TForm() {
  // The window goes first, while the settings it shows still exist; the owned components follow in the
  // base destructor.
  ui::TApplicationAccess::FormGone(*this);
  // The controls' windows are children of the form's: they go before it.
  SetPeer(nullptr);
}

std::vector<TPropertyInfo> TForm::PublishedProperties() {
  using T = TForm;
  // Finds the ordinal by turning each name back into its colour: clMaroon matches the second name
  // and gives 1. A colour without a name gives -1.
  const auto colorOrdinal = [](TColor color) -> int64_t {
    const auto& names = ColorNames();
    for (size_t i = 0; i < names.size(); ++i) {
      if (ColorFromName(names[i]) == color) return static_cast<int64_t>(i);
    }
    return -1;
  };
  // The ordinal must be a valid index into ColorNames().
  const auto colorAt = [](int64_t ordinal) { return ColorFromName(ColorNames()[ordinal]); };
  return TPropertyTable<T>(*this)
      .Integer("Left", &T::Left, &T::SetLeft)
      .Integer("Top", &T::Top, &T::SetTop)
      .String("Caption", &T::Caption, &T::SetCaption)
      .Integer("ClientHeight", &T::ClientHeight, &T::SetClientHeight)
      .Integer("ClientWidth", &T::ClientWidth, &T::SetClientWidth)
      .Enumeration("Color", ColorNames(), &T::Color, &T::SetColor, colorOrdinal, colorAt)
      .Object("Font", &T::Font)
      .Object("Icon", &T::Icon)
      .Enumeration<TPosition>("Position",
                              std::vector<std::string>(std::begin(kPositionNames), std::end(kPositionNames)),
                              &T::Position, &T::SetPosition)
      .String(
          "BorderIcons", [](T& form) { return BorderIconsToString(form.BorderIcons()); },
          [](T& form, const std::string& v) { form.SetBorderIcons(BorderIconsFromString(v)); })
      .Integer("PixelsPerInch", &T::PixelsPerInch, &T::SetPixelsPerInch)
      .Build();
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
  // Zero is accepted; only negative sizes are refused.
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
  // Zero is refused too, because sizes are scaled by 96 / PixelsPerInch.
  if (value <= 0) InvalidValue(rtl::IntToStr(value));
  pixelsPerInch_ = value;
  // The resolution affects both the sizes and the font, whose height is in pixels at
  // PixelsPerInch, so both notifications are needed.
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
  // A form that was never shown has no peer to hide.
  if (peer_) peer_->Hide();
  ui::TApplicationAccess::FormGone(*this);
}

bool TForm::Visible() const { return peer_ && peer_->Visible(); }

void TForm::SetPeer(std::unique_ptr<ui::TFormPeer> peer) {
  std::vector<TControl*> controls;
  for (TComponent* component : Components()) {
    if (auto* control = dynamic_cast<TControl*>(component)) controls.push_back(control);
  }
  // The controls' old windows must go before the next line destroys the window they are children
  // of.
  for (TControl* control : controls) control->SetPeer(nullptr);
  peer_ = std::move(peer);
  if (!peer_) return;
  // Covers the controls that already exist; one made later gets its window in its own constructor.
  for (TControl* control : controls)
    control->SetPeer(ui::TApplicationAccess::Backend().CreateControlPeer(*control, *peer_));
}

void TForm::BoundsChanged() {
  if (peer_) peer_->BoundsChanged();
}

void TForm::AppearanceChanged() {
  if (peer_) peer_->AppearanceChanged();
}

std::string BorderIconsToString(const TBorderIcons& icons) {
  std::string out = "[";
  // The set iterates in enumerator order, so the text does not depend on insertion order. An empty
  // set gives "[]".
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
        // The position in the name table is the enumerator's value. A repeated name has no further
        // effect.
        icons.insert(static_cast<TBorderIcon>(i));
        found = true;
      }
    }
    // One unknown name refuses the whole text, and the message shows all of it. The exception
    // leaves before SetBorderIcons is called.
    if (!found) InvalidValue(text);
  }
  return icons;
}
