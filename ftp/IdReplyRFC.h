// Replies with a three-digit code (RFC 959 form) and the exception an unexpected reply becomes.
#pragma once

#include "ftp/IdReply.h"

// Message: the reply's text lines, each followed by CR LF; ReplyNumber: the reply's CodeNumber.
class EIdReplyRFCError : public EIdReplyError {
 public:
  EIdReplyRFCError(int replyNumber, const std::string& message)
      : EIdReplyError(message), replyNumber_(replyNumber) {}
  int ReplyNumber() const { return replyNumber_; }

 private:
  int replyNumber_;
};

class TIdReplyRFC : public TIdReply {
 public:
  using TIdReply::TIdReply;
  std::string ClassName() const override { return "TIdReplyRFC"; }
  bool IsValidReplyCode(const std::string& code) const override;
  const std::vector<std::string>& FormatReplyLines() override;
  void ParseReplyLines(const std::vector<std::string>& lines) override;
  bool EndsReply(const std::string& line) const override;
  [[noreturn]] void RaiseAsError() const override;
  bool HasContent() const override;

 protected:
  void CopyInto(TIdReply& dest) const override;
};
