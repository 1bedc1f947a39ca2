// FTP replies: the FTP end test, continuation-line parse, write-back with ReplyFormat, and copy.
#include "ftp/IdReplyFTP.h"

#include "platform/rtl/SysUtils.h"

namespace {

std::string FromFifth(const std::string& line) { return line.size() > 4 ? line.substr(4) : std::string(); }

}  // namespace

const std::vector<std::string>& TIdReplyFTP::FormatReplyLines() {
  std::vector<std::string>& out = FormattedReplyBuffer();
  if (CodeNumber() < 1) {
    out = text_;
    return out;
  }
  const std::string c = rtl::IntToStr(CodeNumber());
  if (text_.empty()) {
    out.push_back(c);
    return out;
  }
  const size_t n = text_.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + 1 == n) {
      out.push_back(c + " " + text_[i]);
    } else if (i > 0 && replyFormat_ == rfIndentMidLines) {
      out.push_back(" " + text_[i]);
    } else {
      out.push_back(c + "-" + text_[i]);
    }
  }
  return out;
}

void TIdReplyFTP::ParseReplyLines(const std::vector<std::string>& lines) {
  Clear();
  if (lines.empty()) return;
  std::string code = rtl::Trim(lines.front().substr(0, 4));
  if (code.size() == 4 && code[3] == '-') code.pop_back();
  SetCode(code);  // an invalid code raises here and leaves the reply empty
  text_.push_back(FromFifth(lines.front()));
  replyFormat_ = rfNormal;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (rtl::SameText(line.substr(0, 3), code_)) {
      // Whatever separates it from the code ("-", " " or another character) is dropped.
      text_.push_back(FromFifth(line));
    } else {
      if (!line.empty() && line[0] == ' ') replyFormat_ = rfIndentMidLines;
      // A line carrying another code keeps that code in its text.
      text_.push_back(rtl::TrimLeft(line));
    }
  }
}

bool TIdReplyFTP::EndsReply(const std::string& line) const {
  // The code of the line is not compared with the reply's: any "ddd " line ends the reply.
  if (line.size() <= 3) return rtl::IsNumeric(line);
  return rtl::IsNumeric(line.substr(0, 3)) && line[3] == ' ';
}

void TIdReplyFTP::CopyInto(TIdReply& dest) const {
  if (auto* ftp = dynamic_cast<TIdReplyFTP*>(&dest)) {
    ftp->replyFormat_ = replyFormat_;
  }
  TIdReplyRFC::CopyInto(dest);
}
