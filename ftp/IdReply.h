// Reply records: a code held as text plus text lines; the base of the RFC and FTP reply classes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/component/Component.h"
#include "platform/net/IdException.h"

RTL_DECLARE_EXCEPTION(EIdReplyError, EIdException);

class TIdReply;

// A collection of replies (standard texts). It does not own its replies: a reply given a collection at
// creation joins it and leaves it when destroyed; replies still in it when the collection dies are
// detached. No reply of this system belongs to one.
class TIdReplies {
 public:
  TIdReplies() = default;
  ~TIdReplies();
  TIdReplies(const TIdReplies&) = delete;
  TIdReplies& operator=(const TIdReplies&) = delete;

  size_t Count() const { return items_.size(); }
  TIdReply* Items(size_t index) const { return items_.at(index); }
  // The first reply whose Code equals `code` (exact text), other than `except`; nullptr when none.
  TIdReply* Find(const std::string& code, const TIdReply* except = nullptr) const;

 private:
  friend class TIdReply;
  std::vector<TIdReply*> items_;
};

class TIdReply : public TPersistent {
 public:
  explicit TIdReply(TIdReplies* collection = nullptr, TIdReplies* replyTexts = nullptr);
  ~TIdReply() override;
  TIdReply(const TIdReply&) = delete;
  TIdReply& operator=(const TIdReply&) = delete;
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
  // Every code is valid for the base class.
  virtual bool IsValidReplyCode(const std::string& code) const;
  // The reply written back as lines, in the formatted-lines buffer (overwritten by the next call).
  // The base class writes no lines.
  virtual const std::vector<std::string>& FormatReplyLines();
  // Replaces the content with the reply made of the received lines; an invalid code raises and leaves
  // the reply empty. The base class has no parse rule: it raises EIdException "Abstract Error".
  virtual void ParseReplyLines(const std::vector<std::string>& lines);
  // Empties Text and Code.
  virtual void Clear();
  // True when `line` is the last line of a reply; never for the base class.
  virtual bool EndsReply(const std::string& line) const;
  // Raises the exception for this reply. The base class has none: EIdException "Abstract Error".
  [[noreturn]] virtual void RaiseAsError() const;
  // Base class: Code not empty.
  virtual bool HasContent() const;
  // Code by the code-setting rule, then Text := `text` split at its line breaks.
  void SetReply(int code, const std::string& text);
  void SetReply(const std::string& code, const std::string& text);

  // The source decides the copy (the most derived rule of the source whose class the destination has).
  virtual void CopyReplyFrom(const TIdReply& source);
  TIdReplies* Collection() const { return collection_; }

 protected:
  friend class TIdReplies;
  // Copy rules, one per class, applied to `dest` (called by CopyReplyFrom with this as the source).
  virtual void CopyInto(TIdReply& dest) const;

  std::string code_;
  std::vector<std::string> text_;
  std::vector<std::string> formatted_;
  TIdReplies* collection_ = nullptr;
  TIdReplies* replyTexts_ = nullptr;
};
