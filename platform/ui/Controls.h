// Controls: child windows placed on a form (a line of text, a progress bar). The application sets their
// values; the window-system layer draws them.
#pragma once

#include <memory>
#include <string>

#include "platform/component/Component.h"
#include "platform/ui/Forms.h"

namespace ui {
class TControlPeer;
}  // namespace ui

// A child window of the form that owns it (and destroys it). Its bounds are in the form's stored units
// (the form's PixelsPerInch, scaled like the form's sizes), relative to the form's client area. Its
// window exists while the form's does; changes show at once. Not thread-safe: use it from the thread
// that runs the application.
class TControl : public TComponent {
 public:
  explicit TControl(TForm* AOwner);
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  TForm& Form() const { return form_; }
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Negative sizes count as 0.
  void SetBounds(int left, int top, int width, int height);

  // Used by the window-system layer.
  ui::TControlPeer* Peer() const { return peer_.get(); }
  void SetPeer(std::unique_ptr<ui::TControlPeer> peer);

 protected:
  // Tells the window a setting changed.
  void Changed();

 private:
  TForm& form_;
  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<ui::TControlPeer> peer_;
};

// One line of text in the form's font and colours, cut with "…" when it does not fit.
class TLabel : public TControl {
 public:
  using TControl::TControl;
  std::string ClassName() const override { return "TLabel"; }
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& value);

 private:
  std::string caption_;
};

// pbstNormal: filled to Position of Max. pbstMarquee: shows activity only (the amount is unknown).
enum TProgressBarStyle { pbstNormal, pbstMarquee };

// A progress bar, 0 to Max (default 100).
class TProgressBar : public TControl {
 public:
  using TControl::TControl;
  std::string ClassName() const override { return "TProgressBar"; }
  int Max() const { return max_; }
  // Values below 1 count as 1; Position is kept within the new range.
  void SetMax(int value);
  int Position() const { return position_; }
  // Kept within 0 to Max.
  void SetPosition(int value);
  TProgressBarStyle Style() const { return style_; }
  void SetStyle(TProgressBarStyle value);

 private:
  int max_ = 100;
  int position_ = 0;
  TProgressBarStyle style_ = pbstNormal;
};
