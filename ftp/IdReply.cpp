// The reply record: code-setting rule, copy dispatch and the base class's rules.
#include "ftp/IdReply.h"

#include <algorithm>

#include "platform/rtl/SysUtils.h"

// Ties reply records to an optional collection through raw pointers, each side removing its link
// to the other on destruction. A new code is stored only by SetCode, which checks it and then
// wipes the old content, so text has to be set afterwards. Copies enter through Assign or
// AssignTo, pass through CopyReplyFrom and end in the source's CopyInto.
TIdReplies::~TIdReplies() {
  for (TIdReply* item : items_) item->collection_ = nullptr;
}

TIdReply* TIdReplies::Find(const std::string& code, const TIdReply* except) const {
  for (TIdReply* item : items_) {
    if (item != except && item->Code() == code) return item;
  }
  return nullptr;
}

TIdReply::TIdReply(TIdReplies* collection, TIdReplies* replyTexts)
    : collection_(collection), replyTexts_(replyTexts) {
  if (collection_) collection_->items_.push_back(this);
}

TIdReply::~TIdReply() {
  if (collection_) {
    auto& items = collection_->items_;
    // Without this removal, a later Find would read a destroyed reply.
    items.erase(std::remove(items.begin(), items.end(), this), items.end());
  }
}

void TIdReply::AssignTo(TPersistent& dest) const {
  if (auto* reply = dynamic_cast<TIdReply*>(&dest)) {
    reply->CopyReplyFrom(*this);
  } else {
    TPersistent::AssignTo(dest);  // the platform's copy error
  }
}

void TIdReply::Assign(const TPersistent& source) {
  if (auto* reply = dynamic_cast<const TIdReply*>(&source)) {
    CopyReplyFrom(*reply);
  } else {
    TPersistent::Assign(source);
  }
}

std::string TIdReply::DisplayName() const {
  if (text_.empty()) return code_;
  return code_ + " " + text_.front();
}

void TIdReply::SetCode(const std::string& code) {
  // Setting the current code again returns before Clear, so the text survives.
  if (code == code_) return;
  if (!IsValidReplyCode(code)) throw EIdException("Reply Code is not valid: " + code);
  // Both checks raise before Clear, so a rejected code leaves the previous code and text in place.
  if (collection_ && collection_->Find(code, this)) throw EIdException("Reply already exists for " + code);
  Clear();
  code_ = code;
}

int TIdReply::CodeNumber() const {
  int32_t value = 0;
  // Text that is not an integer gives 0, just as an empty code does; " 220" gives 220.
  if (!rtl::TryStrToInt(rtl::Trim(code_), value)) return 0;
  return value;
}

void TIdReply::SetCodeNumber(int value) { SetCode(rtl::IntToStr(value)); }

std::vector<std::string>& TIdReply::FormattedReplyBuffer() {
  formatted_.clear();
  return formatted_;
}

bool TIdReply::IsValidReplyCode(const std::string&) const { return true; }

const std::vector<std::string>& TIdReply::FormatReplyLines() { return FormattedReplyBuffer(); }

void TIdReply::ParseReplyLines(const std::vector<std::string>&) { throw EIdException("Abstract Error"); }

void TIdReply::Clear() {
  text_.clear();
  code_.clear();
}

bool TIdReply::EndsReply(const std::string&) const { return false; }

void TIdReply::RaiseAsError() const { throw EIdException("Abstract Error"); }

bool TIdReply::HasContent() const { return !code_.empty(); }

void TIdReply::SetReply(int code, const std::string& text) { SetReply(rtl::IntToStr(code), text); }

void TIdReply::SetReply(const std::string& code, const std::string& text) {
  // This must come first, because a changed code clears the text.
  SetCode(code);
  text_ = rtl::SplitLines(text);
}

void TIdReply::CopyReplyFrom(const TIdReply& source) {
  // Copying a reply into itself would clear it before its lines are read.
  if (&source == this) return;
  source.CopyInto(*this);
}

void TIdReply::CopyInto(TIdReply& dest) const {
  dest.Clear();
  // The destination applies its own validity rule and its own collection's duplicate check here.
  // If either raises, the destination stays empty, since it has already been cleared.
  dest.SetCode(code_);
  dest.text_ = text_;
}
