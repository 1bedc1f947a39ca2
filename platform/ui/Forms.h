// Forms: top-level windows with their stored layout and the activation event.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/component/Component.h"
#include "platform/ui/Graphics.h"

namespace ui {
class TFormPeer;
}  // namespace ui

// Where a form appears when it is first shown.
enum TPosition {
  poDesigned,         // at Left, Top, with the stored size
  poDefault,          // position and size chosen by the window system
  poDefaultPosOnly,   // position chosen by the window system, stored size
  poDefaultSizeOnly,  // stored position, size chosen by the window system
  poScreenCenter,     // centred on the screen
  poDesktopCenter,    // centred on the desktop (same as the screen here)
  poMainFormCenter,   // centred on the main form (on the screen for the main form itself)
  poOwnerFormCenter   // centred on the owner form (on the screen when the owner is none)
};

enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = std::set<TBorderIcon>;

// How a window is shown: the start state of the main form (TApplication::Run).
enum TWindowState { wsNormal, wsMinimized, wsMaximized };

// A top-level window. Its window-system window exists from the moment it is first shown (the main form:
// by TApplication::Run) until the form is destroyed; changes to the settings below take effect at once.
// The frame is resizable. Destroying the form destroys its window and the components it owns. The controls
// it owns (TControl, Controls.h) show on its window.
//
// Stored settings (PublishedProperties), in this order:
//   Left, Top          Integer: screen position of the window's outer top-left corner (default 0, 0)
//   Caption            String (default "")
//   ClientHeight       Integer: size of the area inside the frame, at PixelsPerInch (default 300)
//   ClientWidth        Integer (default 400)
//   Color              Enumeration of ColorNames() (default clBtnFace)
//   Font.Charset ...   the members of TFont (default DEFAULT_CHARSET, clWindowText, -11, "Tahoma", [])
//   Icon.Data          the .ico file of the window's own icon (default: none; the application's is used)
//   Position           Enumeration poDesigned ... poOwnerFormCenter (default poDesigned)
//   BorderIcons        String: a set, "[biSystemMenu]", "[biSystemMenu, biMinimize, biMaximize]"
//                      (brackets optional; default [biSystemMenu, biMinimize, biMaximize])
//   PixelsPerInch      Integer > 0: the screen resolution the sizes were designed at (default 96);
//                      sizes are scaled by 96 / PixelsPerInch to the window system's 96-ppi units
// A refused value (unknown name, PixelsPerInch <= 0, negative size) raises rtl::EConvertError
// "Invalid property value: <value>" and keeps the old value.
class TForm : public TComponent {
 public:
  // A form is created with an owner (the application, see TApplication::CreateForm) and allocated with new.
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  std::string ClassName() const override { return "TForm"; }
  std::vector<TPropertyInfo> PublishedProperties() override;

  int Left() const { return left_; }
  void SetLeft(int value);
  int Top() const { return top_; }
  void SetTop(int value);
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& value);
  int ClientHeight() const { return clientHeight_; }
  void SetClientHeight(int value);
  int ClientWidth() const { return clientWidth_; }
  void SetClientWidth(int value);
  TColor Color() const { return color_; }
  void SetColor(TColor value);
  TFont* Font() { return font_.get(); }
  void SetFont(const TFont& value) { font_->Assign(value); }
  TIcon* Icon() { return icon_.get(); }
  void SetIcon(const TIcon& value) { icon_->Assign(value); }
  TPosition Position() const { return position_; }
  void SetPosition(TPosition value);
  const TBorderIcons& BorderIcons() const { return borderIcons_; }
  void SetBorderIcons(const TBorderIcons& value);
  int PixelsPerInch() const { return pixelsPerInch_; }
  void SetPixelsPerInch(int value);

  // The activation event: raised when this window becomes the application's focused window while another
  // form of the application, or none, was the focused one. It is not raised again when the window gets
  // the focus back from a message box, from a minimized state, or from another program. An exception
  // escaping the handler is shown by TApplication::ShowException and the program goes on.
  std::function<void(TObject* Sender)> OnActivate;

  // Asks the form to close; it always agrees. Closing the main form terminates the application
  // (TApplication::Terminate): the run loop ends as soon as control returns to it. Another form is hidden.
  void Close();

  // Whether the window is shown (also when minimized).
  bool Visible() const;

  // Used by the window-system layer.
  ui::TFormPeer* Peer() const { return peer_.get(); }
  void SetPeer(std::unique_ptr<ui::TFormPeer> peer);

 private:
  void BoundsChanged();
  void AppearanceChanged();

  int left_ = 0;
  int top_ = 0;
  std::string caption_;
  int clientHeight_ = 300;
  int clientWidth_ = 400;
  TColor color_ = clBtnFace;
  std::unique_ptr<TFont> font_;
  std::unique_ptr<TIcon> icon_;
  TPosition position_ = poDesigned;
  TBorderIcons borderIcons_{biSystemMenu, biMinimize, biMaximize};
  int pixelsPerInch_ = 96;
  std::unique_ptr<ui::TFormPeer> peer_;
};

// The set as stored text: "[biSystemMenu, biMinimize]". And back: brackets optional, names separated by
// commas and blanks, ASCII case-insensitive; raises rtl::EConvertError "Invalid property value: <text>".
std::string BorderIconsToString(const TBorderIcons& icons);
TBorderIcons BorderIconsFromString(const std::string& text);
