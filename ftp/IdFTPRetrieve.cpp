// TIdFTP, retrieval: RetrieveToFile and RetrieveToStream, the transfer routine over the passive or
// the active data channel, its ending with the final reply, and the abort.
#include <chrono>
#include <exception>
#include <mutex>
#include <vector>

#include "ftp/IdFTP.h"
#include "ftp/IdSimpleServer.h"
#include "ftp/IdTCPClient.h"
#include "platform/net/IdIOHandler.h"
#include "platform/net/IdIOHandlerSocket.h"
#include "platform/net/TlsEngine.h"
#include "platform/rtl/CleanUp.h"
#include "platform/rtl/ReplacementFile.h"
#include "platform/rtl/SysUtils.h"

namespace {

const std::vector<int16_t> kTransferCommandCodes{125, 150, 154};
const std::vector<int16_t> kFinalCodes{226, 225, 250};
const std::vector<int16_t> kFirstAbortCodes{225, 226, 250, 426, 450, 451, 425, 550, 552};
// The replies to the transfer itself after "ABOR" (done, or cut off): the reply to "ABOR" follows them.
const std::vector<int16_t> kAbortedTransferCodes{226, 426, 450, 451, 425, 550};
const std::vector<int16_t> kAbortReplyCodes{226, 225};

// How long the accept looks for a connection already queued once the server has replied.
constexpr int kQueuedConnectionWaitMs = 100;
// How long an abort waits for the control connection during a transfer: the transfer holds it only for
// a moment, unless it waits for a reply.
constexpr std::chrono::milliseconds kAbortControlWait(50);

bool IsIn(int16_t code, const std::vector<int16_t>& codes) {
  for (int16_t c : codes) {
    if (c == code) return true;
  }
  return false;
}

// The size in "... (N bytes)" (the last such group of the reply's lines), -1 when there is none. Servers
// word the rest of the reply as they like; the group itself is what clients have come to rely on.
int64_t AnnouncedSize(const std::vector<std::string>& lines) {
  static const std::string kUnit = " bytes)";
  int64_t size = -1;
  for (const std::string& line : lines) {
    for (size_t close = line.find(kUnit); close != std::string::npos; close = line.find(kUnit, close + 1)) {
      size_t open = close;
      while (open > 0 && line[open - 1] >= '0' && line[open - 1] <= '9') --open;
      if (open == close || open == 0 || line[open - 1] != '(') continue;
      int64_t value = 0;
      if (rtl::TryStrToInt64(line.substr(open, close - open), value)) size = value;
    }
  }
  return size;
}

// Whether a transfer's failure was found on this side (the TLS layer refused the data connection's
// certificate or found it cut; the local file could not take the bytes): a reply the server sends about
// the broken transfer afterwards (426) says less than that.
bool IsLocalCause(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const net::ETlsError&) {
    return true;
  } catch (const rtl::EStreamError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Runs the transfer, then its ending (the final reply), whatever happened. An error of the ending
// replaces the transfer's own, except a reply error after a local cause: the local cause is kept. After
// a failure the ending runs while it is being handled, so that OnDataChannelDestroy can tell a failed
// transfer from a good one (std::current_exception()).
template <class Transfer, class Ending>
void TransferThenEnd(Transfer&& transfer, Ending&& ending) {
  std::exception_ptr failure;
  try {
    transfer();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    ending();
    return;
  }
  // Classified before it is handled again: rethrowing, inside its own handler, the exception being
  // handled hung the Windows build (seen under Wine).
  const bool localCause = IsLocalCause(failure);
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    try {
      ending();
    } catch (const EIdReplyRFCError&) {
      if (!localCause) throw;
    }
    throw;
  }
}

// Under "PROT P" the data connection speaks TLS; the server starts it once the transfer is under way.
void StartDataProtection(TIdIOHandler* handler) {
  if (auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(handler)) tls->StartSSL();
}

}  // namespace

void TIdFTP::RetrieveToFile(const std::string& remoteName, const std::string& localPath, bool Overwrite,
                            bool Resume) {
  bool resuming = false;
  if (Resume) {
    std::lock_guard<TIdRecursiveTimedLock> control(controlMutex_);
    resuming = ProbeRestartSupport();
  }
  // An aborted transfer ends without an error of its own, but the file is not the remote one: a
  // caller that only looks for exceptions (the updater) must not take it for a completed download.
  if (!Overwrite && resuming) {
    // Written in place. Reported complete only once the bytes are on the disk: a lost write shows at
    // the flush or at the close.
    rtl::TFileStream file(localPath, rtl::TFileStream::Mode::Append);
    RetrieveToStream(remoteName, file, true);
    if (TransferAbortRequested()) throw EIdFTPTransferAborted();
    file.FlushToDisk();
    file.Close();
    return;
  }
  if (!Overwrite || resuming) throw EIdFTPFileAlreadyExists();

  // The old file stays untouched until the new one is complete: the bytes go into a new file beside
  // it that takes the local path's place only after the server's final reply was accepted, and only
  // once those bytes are on the disk (a crash just after the replace must not leave an empty or torn
  // file under the old name). The check comes first: without it a local path that cannot take the
  // file (a directory, a read-only file, a missing folder) would show only after the whole download.
  rtl::ProbeReplaceable(localPath);
  rtl::TReplacementFile file(localPath);
  // Written once and flushed at the end: the disk takes the bytes while they arrive.
  file.SetWriteBehind(true);
  RetrieveToStream(remoteName, file, false);
  if (TransferAbortRequested()) throw EIdFTPTransferAborted();
  file.Commit();
}

void TIdFTP::RetrieveToStream(const std::string& remoteName, rtl::TStream& dest, bool Resume) {
  bool resuming = false;
  if (Resume) {
    std::lock_guard<TIdRecursiveTimedLock> control(controlMutex_);
    resuming = ProbeRestartSupport();
  }
  if (!resuming) dest.SetPosition(0);
  ReceiveTransfer("RETR " + remoteName, dest, resuming);
  // A server (or someone on the way) that ends the data connection early and then says 226 must not
  // turn half a file into a complete one.
  if (!checkTransferSize_ || transferType_ != ftBinary || TransferAbortRequested()) return;
  const int64_t expected = knownFileSize_ >= 0 ? knownFileSize_ : resuming ? -1 : transferSize_;
  const int64_t received = dest.Position();
  if (expected >= 0 && received != expected) {
    throw EIdFTPTransferSizeMismatch(remoteName + ": received " + rtl::IntToStr(received) + " of " +
                                     rtl::IntToStr(expected) + " bytes");
  }
}

void TIdFTP::ReceiveTransfer(const std::string& command, rtl::TStream& dest, bool resume) {
  transferAbortRequested_.SetValue(false);
  {
    std::lock_guard<std::mutex> lock(dataChannelMutex_);
    abortSent_ = false;
    transferRunning_ = true;
    controlCutByAbort_ = false;
  }
  const auto ended = [this] {
    std::lock_guard<std::mutex> lock(dataChannelMutex_);
    transferRunning_ = false;
    const bool cut = controlCutByAbort_;
    controlCutByAbort_ = false;
    return cut;
  };
  transferCommandReplyCode_ = 0;
  transferSize_ = -1;
  try {
    ReportStatus(ftpTransfer, "Starting FTP transfer");
    if (passive_) {
      ReceivePassive(command, dest, resume);
    } else {
      ReceiveActive(command, dest, resume);
    }
  } catch (...) {
    // The abort closed the control connection under a reply wait: what failed is that wait, and the
    // transfer ends as aborted, like any other.
    if (!ended()) throw;
    ReportStatus(hsDisconnected);
    return;
  }
  if (ended()) ReportStatus(hsDisconnected);
}

bool TIdFTP::SendTransferCommand(const std::string& command, rtl::TStream& dest, bool resume) {
  std::lock_guard<TIdRecursiveTimedLock> control(controlMutex_);
  // An abort from another thread already put "ABOR" on the wire; the transfer command would only
  // start what the abort cancels.
  if (TransferAbortRequested()) return false;
  restartOffset_ = resume ? dest.Position() : 0;
  if (resume) SendCommand("REST " + rtl::IntToStr(restartOffset_), {350});
  RequireIOHandler();
  TraceCommand(command);
  IOHandler()->WriteLine(command);
  ReceiveReply();
  transferCommandReplyCode_ = LastReply().CodeNumber();
  CheckReplyCode(static_cast<int16_t>(LastReply().CodeNumber()), kTransferCommandCodes);
  transferSize_ = AnnouncedSize(LastReply().Text());
  return true;
}

void TIdFTP::InstallDataConnection(std::unique_ptr<TIdTCPConnection> connection) {
  std::lock_guard<std::mutex> lock(dataChannelMutex_);
  dataConnection_ = std::move(connection);
}

void TIdFTP::ReceivePassive(const std::string& command, rtl::TStream& dest, bool resume) {
  TIdDataAddress address;
  {
    std::lock_guard<TIdRecursiveTimedLock> control(controlMutex_);
    AnnounceTransfer(command);
    address = extendedDataPortInUse_ ? RequestExtendedPassiveAddress() : RequestPassiveAddress();
  }

  auto client = std::make_unique<TIdTCPClient>();
  TIdTCPClient& connection = *client;
  InstallDataConnection(std::move(client));
  TransferThenEnd(
      [&] {
        PrepareDataConnection();
        connection.SetHost(address.host);
        connection.SetPort(address.port);
        if (OnDataChannelCreate) OnDataChannelCreate(this, &connection);
        // An abort from here on closes the data handler, which ends the connect at once (or refuses
        // it); one that came before the handler existed is seen here.
        if (TransferAbortRequested()) return;
        try {
          connection.Connect();
        } catch (...) {
          if (TransferAbortRequested()) return;
          throw;
        }
        rtl::CleanUpAfter(
            [&] {
              if (SendTransferCommand(command, dest, resume)) {
                StartDataProtection(dataIOHandler_.get());
                dataIOHandler_->ReadStream(dest);
              }
            },
            [this] { dataIOHandler_->Close(); });
      },
      [this] { EndDataTransfer(); });
}

void TIdFTP::ReceiveActive(const std::string& command, rtl::TStream& dest, bool resume) {
  RequireIOHandler();
  auto server = std::make_unique<TIdSimpleServer>();
  TIdSimpleServer& listener = *server;
  InstallDataConnection(std::move(server));
  TransferThenEnd(
      [&] {
        PrepareDataConnection();
        StartDataListener(listener);
        if (!OfferDataListener(listener, command, dest, resume)) return;
        const DataConnectionWait outcome = AwaitDataConnection(listener);
        if (outcome == DataConnectionWait::Accepted) {
          StartDataProtection(dataIOHandler_.get());
          dataIOHandler_->ReadStream(dest);
        } else if (!TransferAbortRequested()) {
          FailDataConnectionWait(outcome);
        }
      },
      [this] { EndDataTransfer(); });
}

void TIdFTP::StartDataListener(TIdSimpleServer& listener) {
  auto* control = dynamic_cast<TIdIOHandlerSocket*>(IOHandler());
  listener.SetBoundIP(control ? control->LocalIP() : std::string());
  if (dataPort_ != 0) {
    listener.SetBoundPort(dataPort_);
  } else if (dataPortMin_ != 0 && dataPortMax_ != 0) {
    listener.SetBoundPortMin(dataPortMin_);
    listener.SetBoundPortMax(dataPortMax_);
  }
  listener.SetIPVersion(control ? control->IPVersion() : IPVersion());
  if (OnDataChannelCreate) OnDataChannelCreate(this, &listener);
  listener.BeginListen();
}

bool TIdFTP::OfferDataListener(TIdSimpleServer& listener, const std::string& command, rtl::TStream& dest,
                               bool resume) {
  const std::string address = externalIP_.empty() ? listener.Binding_IP() : externalIP_;
  std::lock_guard<TIdRecursiveTimedLock> lock(controlMutex_);
  if (TransferAbortRequested()) return false;
  if (extendedDataPortInUse_) {
    OfferExtendedActiveAddress(address, listener.Binding_Port(), listener.IPVersion());
  } else {
    OfferActiveAddress(address, listener.Binding_Port());
  }
  return SendTransferCommand(command, dest, resume);
}

TIdFTP::DataConnectionWait TIdFTP::AwaitDataConnection(TIdSimpleServer& listener) {
  // The wait for the server's connection also watches the control connection: a server that cannot
  // connect says so there (425), and nothing would come to the listener.
  const std::string peer = ControlPeerIP();
  const auto fromPeer = [&peer](const std::string& ip) { return ip == peer; };
  bool controlReplied = false;
  const int timeout = ReadTimeout();
  const bool accepted =
      listener.Listen(timeout > 0 ? timeout : IdTimeoutInfinite, fromPeer, [this, &controlReplied]() {
        if (TransferAbortRequested()) return false;
        std::lock_guard<TIdRecursiveTimedLock> lock(controlMutex_);
        if (IOHandler()->ReceiveBufferSize() > 0 || IOHandler()->WaitReadable(0)) {
          controlReplied = true;
          return false;
        }
        return true;
      });
  if (accepted) return DataConnectionWait::Accepted;
  if (!controlReplied) return DataConnectionWait::NotAccepted;
  if (!TransferAbortRequested()) {
    // A server that has already sent everything (a small file) says so before the connection is
    // taken; that connection then waits, complete, in the listener's queue.
    auto* socket = dynamic_cast<TIdIOHandlerSocket*>(dataIOHandler_.get());
    if (socket && socket->AcceptOne(kQueuedConnectionWaitMs, fromPeer, nullptr)) {
      return DataConnectionWait::Accepted;
    }
  }
  return DataConnectionWait::ControlReplied;
}

void TIdFTP::FailDataConnectionWait(DataConnectionWait outcome) {
  std::lock_guard<TIdRecursiveTimedLock> lock(controlMutex_);
  if (outcome == DataConnectionWait::ControlReplied) {
    // That reply ends the transfer: no final reply follows it.
    ReceiveReply();
    transferCommandReplyCode_ = LastReply().CodeNumber();
    ReportUnexpectedReply();
  }
  // No final reply is read after a time-out: the error must reach the caller now. The server's late
  // answer (425, 426) would be taken for the reply to the next command: the session ends here, as after
  // a reply-wait time-out.
  transferCommandReplyCode_ = 0;
  TIdTCPConnection::CloseSession(false);
  if (IOHandler()) IOHandler()->DiscardReceiveBuffer();
  throw EIdAcceptTimeout();
}

void TIdFTP::EndDataTransfer() {
  // An exception from OnDataChannelDestroy waits until the transfer's replies are read: left unread,
  // they would answer the next commands. A failure of that reading replaces it.
  std::exception_ptr releaseError;
  try {
    ReleaseDataConnection();
  } catch (...) {
    releaseError = std::current_exception();
  }
  ReadTransferEnd();
  if (releaseError) std::rethrow_exception(releaseError);
}

void TIdFTP::ReadTransferEnd() {
  std::lock_guard<TIdRecursiveTimedLock> control(controlMutex_);
  const bool aborted = TransferAbortRequested();
  bool abortSent = false;
  {
    std::lock_guard<std::mutex> lock(dataChannelMutex_);
    abortSent = abortSent_;
    abortSent_ = false;
  }
  const int replyCode = transferCommandReplyCode_;
  transferCommandReplyCode_ = 0;

  if (!IsPositivePreliminary(replyCode)) {
    // Refused (class 3 or higher), answered at once with a final reply, or never answered (the
    // transfer failed before): no final reply will come, so none is awaited. Only an "ABOR" written
    // meanwhile is owed its one reply.
    if (aborted && abortSent) ReadReply({});
    ReportStatus(ftpAborted, "Transfer aborted");
    return;
  }

  ReportStatus(ftpReady, "Transfer complete");
  if (!aborted) {
    ReadReply(kFinalCodes);
    return;
  }
  // After "ABOR" the server answers for the transfer and for the abort: 426 then 226, or, when the
  // transfer had ended already, 226 and then a reply to the abort.
  const int16_t first = ReadReply(kFirstAbortCodes);
  if (IsIn(first, kAbortedTransferCodes)) {
    ReadReply(kAbortReplyCodes);
    // Buffered bytes count too: a reply left unread would answer the next command.
    if (first == 226 && (IOHandler()->ReceiveBufferSize() > 0 || IOHandler()->WaitReadable(10))) {
      ReadReply(kAbortedTransferCodes);
    }
  }
  ReportStatus(ftpAborted, "Transfer aborted");
}

void TIdFTP::AbortTransfer() {
  bool transfer = false;
  {
    std::lock_guard<std::mutex> lock(dataChannelMutex_);
    transfer = transferRunning_;
  }
  // Held throughout, so that a retrieval, OpenSession or CloseSession on another thread neither
  // interleaves its own exchanges with this one nor takes the reply to "ABOR" as the reply to one of
  // its commands.
  std::unique_lock<TIdRecursiveTimedLock> control(controlMutex_, std::defer_lock);
  if (!transfer) {
    control.lock();
  } else if (!control.try_lock_for(kAbortControlWait)) {
    // The transfer is waiting for a reply on the control connection. Closing that connection (its
    // socket's cancel) is the one way to end the wait now; the transfer then ends as aborted.
    {
      std::lock_guard<std::mutex> lock(dataChannelMutex_);
      if (transferRunning_) {
        transferAbortRequested_.SetValue(true);
        controlCutByAbort_ = true;
      }
    }
    if (TIdIOHandler* handler = IOHandler()) handler->Close();
    CloseDataConnection();
    return;
  }
  bool sent = false;
  // A control connection that fails here (reset by the server) must not leave the transfer waiting
  // on its data connection, possibly without end: that one is closed all the same, then the error
  // is raised.
  std::exception_ptr controlError;
  try {
    if (IsConnected()) {
      TraceCommand("ABOR");
      IOHandler()->WriteLine("ABOR");
      sent = true;
    }
  } catch (...) {
    controlError = std::current_exception();
  }
  bool running = false;
  {
    std::lock_guard<std::mutex> lock(dataChannelMutex_);
    running = transferRunning_;
    if (running) {
      transferAbortRequested_.SetValue(true);
      abortSent_ = abortSent_ || sent;
    }
  }
  CloseDataConnection();
  if (controlError) std::rethrow_exception(controlError);
  if (!running) ReadReply({});
}
