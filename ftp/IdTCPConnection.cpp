// The command/reply exchange over the attached I/O handler, the handler's ownership, and CloseSession.
#include "ftp/IdTCPConnection.h"

#include <exception>

#include "platform/rtl/SysUtils.h"

TIdTCPConnection::TIdTCPConnection(TComponent* AOwner) : TIdComponent(AOwner) {
  // A constructor cannot reach the derived class's CreateReply; derived classes with another reply
  // class call CreateReplies() from their own constructor.
  lastReply_ = std::make_unique<TIdReplyRFC>();
  greetingReply_ = std::make_unique<TIdReplyRFC>();
}

TIdTCPConnection::~TIdTCPConnection() {
  try {
    if (ioHandler_) {
      ioHandler_->Close();
      RemoveFreeNotification(ioHandler_);
      ioHandler_ = nullptr;
    }
    ownedIOHandler_.reset();
  } catch (...) {
    // Destructors never throw; closing is documented to raise nothing anyway.
  }
}

void TIdTCPConnection::CreateReplies() {
  lastReply_ = CreateReply();
  greetingReply_ = CreateReply();
}

std::unique_ptr<TIdReply> TIdTCPConnection::CreateReply() const { return std::make_unique<TIdReplyRFC>(); }

void TIdTCPConnection::SetIOHandler(TIdIOHandler* handler) {
  if (handler == ioHandler_) return;
  if (ioHandler_) RemoveFreeNotification(ioHandler_);
  ioHandler_ = nullptr;
  // A handler this connection created is freed once it is replaced.
  ownedIOHandler_.reset();
  managedIOHandler_ = false;
  ioHandler_ = handler;
  if (ioHandler_) FreeNotification(ioHandler_);
}

void TIdTCPConnection::SetManagedIOHandler(std::unique_ptr<TIdIOHandler> handler) {
  TIdIOHandler* raw = handler.get();
  SetIOHandler(raw);  // virtual: derived classes hand over their settings
  if (ioHandler_ == raw && raw) {
    ownedIOHandler_ = std::move(handler);
    managedIOHandler_ = true;
  }
}

void TIdTCPConnection::ReleaseManagedIOHandler() {
  if (!managedIOHandler_) return;
  if (ioHandler_) RemoveFreeNotification(ioHandler_);
  ioHandler_ = nullptr;
  managedIOHandler_ = false;
  ownedIOHandler_.reset();
}

void TIdTCPConnection::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent != nullptr && AComponent == ioHandler_) {
    ioHandler_ = nullptr;
    if (ownedIOHandler_.get() == AComponent) {
      (void)ownedIOHandler_.release();  // already being destroyed by its owner
      managedIOHandler_ = false;
    }
  }
  TIdComponent::Notification(AComponent, Operation);
}

void TIdTCPConnection::DoOnDisconnected() {
  if (OnDisconnected) OnDisconnected(this);
}

int16_t TIdTCPConnection::SendCommand(const std::string& command,
                                      const std::vector<int16_t>& allowedResponses) {
  RequireIOHandler();
  const std::string text = AdjustCommandText(command);
  // Nothing is drained before the write: buffered bytes belong to this command's reply.
  ioHandler_->WriteLine(text);
  return ReadReply(allowedResponses);
}

int16_t TIdTCPConnection::SendCommand(const std::string& command, int16_t allowedResponse) {
  if (allowedResponse == -1) return SendCommand(command, std::vector<int16_t>{});
  return SendCommand(command, std::vector<int16_t>{allowedResponse});
}

int16_t TIdTCPConnection::ReadReply(const std::vector<int16_t>& allowedResponses) {
  ReceiveReply();
  return CheckReplyCode(static_cast<int16_t>(LastReply().CodeNumber()), allowedResponses);
}

int16_t TIdTCPConnection::ReadReply(int16_t allowedResponse) {
  if (allowedResponse == -1) return ReadReply(std::vector<int16_t>{});
  return ReadReply(std::vector<int16_t>{allowedResponse});
}

std::string TIdTCPConnection::ReadReply(const std::string& allowedResponse) {
  ReceiveReply();
  return CheckReplyCode(LastReply().Code(), allowedResponse);
}

void TIdTCPConnection::ReceiveReply() {
  RequireIOHandler();
  std::vector<std::string> lines;
  // Every line counts against the reply's bound, blank ones too: a server that never ends its reply
  // keeps the read-time-out from firing, so only the amount stops it. Line ends count one byte each, so
  // a stream of empty lines (which would grow `lines` faster than the bytes arrive) is bounded as well.
  std::size_t replyLength = 0;
  const auto readLine = [this, &replyLength]() {
    std::string line = ioHandler_->ReadLine();
    if (ioHandler_->ReadLnTimedOut()) RaiseReplyTimedOut();
    replyLength += line.size() + 1;
    if (replyLength > IdMaxReplyLength) RaiseReplyTooLong();
    return line;
  };
  // The first line: blank lines before a reply are skipped. The loop is ours rather than the
  // handler's many-attempts read so that a whole ReadTimeout without a byte ends the wait; each byte
  // that arrives restarts the handler's per-wait time-out, so a slow server is never cut off.
  std::string line;
  for (;;) {
    line = rtl::Trim(readLine());
    if (!line.empty()) break;
  }
  lines.push_back(line);
  while (!LastReply().EndsReply(lines.back())) lines.push_back(readLine());
  LastReply().ParseReplyLines(lines);
}

void TIdTCPConnection::RaiseReplyTimedOut() {
  // The late reply (or the rest of this one) would answer the next command, and nothing tells it apart
  // from that command's own: the conversation cannot be resumed in step, so it ends here, visibly
  // (hsDisconnecting, hsDisconnected). An "ABOR" followed by a short read would only move the guess.
  CloseSession(false);
  if (ioHandler_) ioHandler_->DiscardReceiveBuffer();
  throw EIdReadTimeout();
}

void TIdTCPConnection::RaiseReplyTooLong() {
  // The rest of the reply is still coming and nothing marks where the next one starts: the connection
  // is of no further use. What is buffered is dropped so that nobody (the goodbye of a closing
  // session, say) takes it for a reply.
  CloseSession(false);
  if (ioHandler_) ioHandler_->DiscardReceiveBuffer();
  throw EIdMaxReplyLengthExceeded();
}

int16_t TIdTCPConnection::CheckReplyCode(int16_t code, const std::vector<int16_t>& allowedResponses) {
  if (allowedResponses.empty()) return code;
  for (int16_t allowed : allowedResponses) {
    if (allowed == code) return code;
  }
  ReportUnexpectedReply();
}

std::string TIdTCPConnection::CheckReplyCode(const std::string& code, const std::string& allowedResponse) {
  if (allowedResponse.empty() || rtl::SameText(code, allowedResponse)) return code;
  ReportUnexpectedReply();
}

void TIdTCPConnection::ReportUnexpectedReply() {
  LastReply().RaiseAsError();
  // Not reached: RaiseAsError always raises, but the compiler does not carry that through the virtual
  // call.
  throw EIdReplyError("");
}

bool TIdTCPConnection::IsConnected() { return ioHandler_ != nullptr && ioHandler_->Connected(); }

void TIdTCPConnection::RequireIOHandler() {
  if (!ioHandler_) throw EIdNotConnected();
}

void TIdTCPConnection::CheckPeerClosed(bool raiseIfDisconnected, bool ignoreBuffer) {
  if (ioHandler_) {
    ioHandler_->CheckForDisconnect(raiseIfDisconnected, ignoreBuffer);
  } else if (raiseIfDisconnected) {
    throw EIdException("Not Connected");
  }
}

void TIdTCPConnection::CloseSession(bool notifyPeer) {
  std::exception_ptr notifyError;
  if (notifyPeer) {
    // The connected test belongs to the telling: its socket error, too, waits until the close is done.
    try {
      if (IsConnected()) NotifyPeerBeforeClose();
    } catch (...) {
      notifyError = std::current_exception();
    }
  }
  if (ioHandler_ && ioHandler_->Opened()) {
    ReportStatus(hsDisconnecting);
    ioHandler_->Close();
    DoOnDisconnected();
    ReportStatus(hsDisconnected);
  }
  if (notifyError) std::rethrow_exception(notifyError);
}
