// A connection in strict command/reply turns over its I/O handler: SendCommand, ReadReply, ReceiveReply,
// CheckReplyCode, and the end of the session (CloseSession).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "ftp/IdReplyRFC.h"
#include "platform/component/IdComponent.h"
#include "platform/net/IdIOHandler.h"

// The most one reply may hold: the bytes of its lines, each line end counted as one byte, blank lines
// before the reply included. A bigger reply cannot be taken in step with its command any more.
constexpr std::size_t IdMaxReplyLength = 1024 * 1024;

ID_FIXED_MESSAGE_EXCEPTION(EIdMaxReplyLengthExceeded, EIdException, "Max reply length exceeded.");

class TIdTCPConnection : public TIdComponent {
 public:
  explicit TIdTCPConnection(TComponent* AOwner = nullptr);
  ~TIdTCPConnection() override;
  std::string ClassName() const override { return "TIdTCPConnection"; }

  TIdIOHandler* IOHandler() const { return ioHandler_; }
  // Attaches a handler (the connection does not own it; a handler it owned is freed). The connection
  // registers for the handler's removal notice and detaches it when the handler is destroyed.
  // See the FTP client's override for its rules.
  virtual void SetIOHandler(TIdIOHandler* handler);
  bool ManagedIOHandler() const { return managedIOHandler_; }

  TIdReply& LastReply() { return *lastReply_; }
  TIdReply& GreetingReply() { return *greetingReply_; }

  TNotifyEvent OnDisconnected;

  // Writes the command and reads its reply; returns the reply's code. Empty list: any code allowed.
  int16_t SendCommand(const std::string& command, const std::vector<int16_t>& allowedResponses);
  // Single-code form: -1 accepts any code.
  int16_t SendCommand(const std::string& command, int16_t allowedResponse = -1);
  int16_t ReadReply(const std::vector<int16_t>& allowedResponses);
  int16_t ReadReply(int16_t allowedResponse = -1);
  // Braced lists are lists: without these, SendCommand(c, {}) would pick the single-code form with 0.
  int16_t SendCommand(const std::string& command, std::initializer_list<int16_t> allowedResponses) {
    return SendCommand(command, std::vector<int16_t>(allowedResponses));
  }
  int16_t ReadReply(std::initializer_list<int16_t> allowedResponses) {
    return ReadReply(std::vector<int16_t>(allowedResponses));
  }
  std::string ReadReply(const std::string& allowedResponse);  // text form
  // Reads one whole reply into LastReply, checking nothing. A whole ReadTimeout without a byte while
  // the reply is awaited (before it or inside it) raises EIdReadTimeout "Read Timeout" after closing the
  // connection as below: a reply that comes late would otherwise answer the next command. A reply longer than
  // IdMaxReplyLength closes the connection (CloseSession without telling the peer; the bytes received and not
  // yet read are dropped) and raises EIdMaxReplyLengthExceeded; LastReply stays as it was. Each line is still
  // limited by the handler's MaxLineLength.
  virtual void ReceiveReply();
  int16_t CheckReplyCode(int16_t code, const std::vector<int16_t>& allowedResponses);
  std::string CheckReplyCode(const std::string& code, const std::string& allowedResponse);  // text form
  [[noreturn]] void ReportUnexpectedReply();
  virtual bool IsConnected();
  void RequireIOHandler();
  virtual std::string AdjustCommandText(const std::string& text) { return text; }
  void CheckPeerClosed(bool raiseIfDisconnected = true, bool ignoreBuffer = false);

  // Tells the peer (NotifyPeerBeforeClose) when asked and connected, then closes an open handler with
  // hsDisconnecting, OnDisconnected, hsDisconnected; an error of the telling propagates afterwards.
  void CloseSession(bool notifyPeer = true);

 protected:
  virtual std::unique_ptr<TIdReply> CreateReply() const;  // the reply class
  virtual void NotifyPeerBeforeClose() {}
  virtual void DoOnDisconnected();
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // For connections that create their own handler (the connect): attach it (through SetIOHandler) and
  // own it.
  void SetManagedIOHandler(std::unique_ptr<TIdIOHandler> handler);
  // Detaches and frees an owned handler (without calling SetIOHandler); nothing when not owned.
  void ReleaseManagedIOHandler();
  // Rebuilds LastReply and GreetingReply with CreateReply(). The base constructor builds TIdReplyRFC
  // records (it cannot call a virtual); a derived class with another reply class calls this from its
  // own constructor.
  void CreateReplies();

 private:
  [[noreturn]] void RaiseReplyTooLong();
  [[noreturn]] void RaiseReplyTimedOut();

  TIdIOHandler* ioHandler_ = nullptr;
  std::unique_ptr<TIdIOHandler> ownedIOHandler_;
  bool managedIOHandler_ = false;
  std::unique_ptr<TIdReply> lastReply_;
  std::unique_ptr<TIdReply> greetingReply_;
};
