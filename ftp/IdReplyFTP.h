// FTP replies: the FTP forms of continuation lines and the ReplyFormat setting.
#pragma once

#include "ftp/IdReplyRFC.h"

// Adds a layout setting to three-digit replies: parsing detects it from the received continuation
// lines, formatting applies it to the middle lines, and copying carries it along.
enum TIdReplyRFCFormat { rfNormal, rfIndentMidLines };

class TIdReplyFTP : public TIdReplyRFC {
 public:
  using TIdReplyRFC::TIdReplyRFC;
  std::string ClassName() const override { return "TIdReplyFTP"; }
  TIdReplyRFCFormat ReplyFormat() const { return replyFormat_; }
  void SetReplyFormat(TIdReplyRFCFormat v) { replyFormat_ = v; }

  const std::vector<std::string>& FormatReplyLines() override;
  void ParseReplyLines(const std::vector<std::string>& lines) override;
  bool EndsReply(const std::string& line) const override;

 protected:
  void CopyInto(TIdReply& dest) const override;

 private:
  // Parsing at least one line resets this; Clear leaves it unchanged.
  TIdReplyRFCFormat replyFormat_ = rfNormal;
};
