// Controls.cpp: the controls' settings; their windows come from the backend through the form.
#include "platform/ui/Controls.h"

#include <algorithm>

#include "platform/ui/Backend.h"

TControl::TControl(TForm* AOwner) : TComponent(AOwner), form_(*AOwner) {
  // A control made after the form's window exists gets its own window at once.
  if (form_.Peer() != nullptr)
    SetPeer(ui::TApplicationAccess::Backend().CreateControlPeer(*this, *form_.Peer()));
}

TControl::~TControl() = default;

void TControl::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  Changed();
}

void TControl::SetPeer(std::unique_ptr<ui::TControlPeer> peer) { peer_ = std::move(peer); }

void TControl::Changed() {
  if (peer_) peer_->Changed();
}

void TLabel::SetCaption(const std::string& value) {
  if (value == caption_) return;
  caption_ = value;
  Changed();
}

void TProgressBar::SetMax(int value) {
  max_ = std::max(value, 1);
  position_ = std::min(position_, max_);
  Changed();
}

void TProgressBar::SetPosition(int value) {
  value = std::clamp(value, 0, max_);
  if (value == position_) return;
  position_ = value;
  Changed();
}

void TProgressBar::SetStyle(TProgressBarStyle value) {
  if (value == style_) return;
  style_ = value;
  Changed();
}
