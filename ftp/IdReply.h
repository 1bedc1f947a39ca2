// Reply records: a code held as text plus text lines; the base of the RFC and FTP reply classes.
#pragma once

#include <string>
#include <vector>

#include "platform/component/Component.h"
#include "platform/net/IdException.h"

RTL_DECLARE_EXCEPTION(EIdReplyError, EIdException);

class TIdReplies;  // a collection of replies (standard texts); no reply of this system belongs to one

class TIdReply : public TPersistent {
 public:
  explicit TIdReply(TIdReplies* collection = nullptr, TIdReplies* replyTexts = nullptr);
  ~TIdReply() override;
  std::string ClassName() const override { return "TIdReply"; }

  // Copies this reply into `dest` through dest.CopyReplyFrom.
  void AssignTo(TPersistent& dest) const override;
  void Assign(const TPersistent& source) override;
  virtual std::string DisplayName() const;

  const std::string& Code() const { return code_; }
  // Code-setting rule: same text -> nothing; invalid -> EIdException "Reply Code is not valid: %s";
  // duplicate in the collection -> EIdException "Reply already exists for <code>"; else clear, store.
  void SetCode(const std::string& code);
  int CodeNumber() const;
  void SetCodeNumber(int value);
  const std::vector<std::string>& Text() const { return text_; }
  std::vector<std::string>& Text() { return text_; }
  void SetText(const std::vector<std::string>& lines) { text_ = lines; }

  // Clears the formatted-lines buffer and returns it.
  std::vector<std::string>& FormattedReplyBuffer();
  virtual bool IsValidReplyCode(const std::string& code) const;
  virtual const std::vector<std::string>& FormatReplyLines();
  virtual void ParseReplyLines(const std::vector<std::string>& lines);
  virtual void Clear();
  virtual bool EndsReply(const std::string& line) const;
  [[noreturn]] virtual void RaiseAsError() const;
  virtual bool HasContent() const;
  void SetReply(int code, const std::string& text);
  void SetReply(const std::string& code, const std::string& text);

  // The source decides the copy (the most derived rule of the source whose class the destination has).
  virtual void CopyReplyFrom(const TIdReply& source);
  TIdReplies* Collection() const { return collection_; }

 protected:
  // Copy rules, one per class, applied to `dest` (called by CopyReplyFrom with this as the source).
  virtual void CopyInto(TIdReply& dest) const;

  std::string code_;
  std::vector<std::string> text_;
  std::vector<std::string> formatted_;
  TIdReplies* collection_ = nullptr;
  TIdReplies* replyTexts_ = nullptr;
};
