// Replies with a three-digit code: validity, end test, parse, format, copy and the error they become.
#include "ftp/IdReplyRFC.h"

#include "platform/rtl/SysUtils.h"

namespace {

int CodeNumberOf(const std::string& code) {
  int32_t value = 0;
  if (!rtl::TryStrToInt(rtl::Trim(code), value)) return 0;
  return value;
}

}  // namespace

bool TIdReplyRFC::IsValidReplyCode(const std::string& code) const {
  if (rtl::Trim(code).empty()) return true;
  const int number = CodeNumberOf(code);
  return number >= 100 && number <= 999;
}

const std::vector<std::string>& TIdReplyRFC::FormatReplyLines() {
  std::vector<std::string>& out = FormattedReplyBuffer();
  if (CodeNumber() < 1) {
    out = text_;
    return out;
  }
  // Written from the number, so a received code with blanks or leading zeros comes back canonical.
  const std::string c = rtl::IntToStr(CodeNumber());
  if (text_.empty()) {
    out.push_back(c);
    return out;
  }
  for (size_t i = 0; i < text_.size(); ++i) {
    out.push_back(c + (i + 1 == text_.size() ? " " : "-") + text_[i]);
  }
  return out;
}

void TIdReplyRFC::ParseReplyLines(const std::vector<std::string>& lines) {
  Clear();
  if (lines.empty()) return;
  SetCode(rtl::Trim(lines.front().substr(0, 3)));
  for (const std::string& line : lines) text_.push_back(line.size() > 4 ? line.substr(4) : std::string());
}

bool TIdReplyRFC::EndsReply(const std::string& line) const { return line.size() < 4 || line[3] == ' '; }

void TIdReplyRFC::RaiseAsError() const {
  std::string message;
  for (const std::string& line : text_) message += line + "\r\n";
  throw EIdReplyRFCError(CodeNumber(), message);
}

bool TIdReplyRFC::HasContent() const { return CodeNumber() >= 1 || !text_.empty(); }

void TIdReplyRFC::CopyInto(TIdReply& dest) const {
  if (auto* rfc = dynamic_cast<TIdReplyRFC*>(&dest)) {
    // A reply without a code copies as an empty code: the number form ("0") is no valid code and
    // would make copying an empty reply fail.
    if (CodeNumber() < 1) {
      rfc->Clear();
    } else {
      rfc->SetCodeNumber(CodeNumber());
    }
    rfc->text_ = text_;
  } else {
    TIdReply::CopyInto(dest);
  }
}
