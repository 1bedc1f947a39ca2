// Unit1.cpp: the update window's construction from its stored settings and the update run.
#include "updater/Unit1.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

#include "ftp/IdFTPExceptions.h"
#include "ftp/IdFTPRetry.h"
#include "platform/component/StoredSettings.h"
#include "platform/net/IdException.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/ReplacementFile.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "updater/FormResource.h"
#include "updater/LocalPath.h"

TForm1* Form1 = nullptr;

// What the attempt's thread reports to the window's thread, which shows it.
struct TForm1::TProgressState {
  std::mutex mutex;
  bool downloading = false;   // the launcher's transfer has begun
  bool launcherNext = false;  // the next transfer is the launcher's
  int64_t statedLength = -1;  // the launcher's length when its release statement gave it
  int64_t received = 0;
  int64_t total = -1;  // -1: unknown
};

std::string DownloadStatusText(int64_t received, int64_t total) {
  // Tenths of a megabyte, rounded to the nearest, written with a decimal comma.
  const auto megabytes = [](int64_t bytes) {
    constexpr int64_t kMegabyte = 1024 * 1024;
    const int64_t tenths = (std::max<int64_t>(bytes, 0) * 10 + kMegabyte / 2) / kMegabyte;
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
  };
  std::string text = std::string(kDownloadingText) + " " + megabytes(received);
  if (total > 0) text += " van " + megabytes(total);
  return text + " MB";
}

namespace {

// How long the final reply of a transfer that already failed is awaited: it only chooses the message,
// and a server that stalled the data would otherwise get a second full time-out.
constexpr int kFailedTransferReplyWaitMs = 5000;

// The release statement in memory. Past `cap` bytes the statement is malformed whatever follows: the
// write fails, which ends the transfer at once (the data connection is closed, nothing more is read).
class TCappedMemoryStream : public rtl::TMemoryStream {
 public:
  explicit TCappedMemoryStream(size_t cap) : cap_(cap) {}
  size_t Write(const void* buffer, size_t count) override {
    if (static_cast<uint64_t>(Position()) + count > cap_) {
      overflowed_ = true;
      throw EUpdateSignatureError(kSignatureInvalidText);
    }
    return rtl::TMemoryStream::Write(buffer, count);
  }
  bool Overflowed() const { return overflowed_; }

 private:
  size_t cap_;
  bool overflowed_ = false;
};

// The launcher on its way into the temporary file: written front to back, hashed as it goes, and
// refused the moment it would grow past the stated length (the transfer ends then, nothing more is
// read or written). Not a TFileStream itself, so every byte passes through Write.
class TCheckedLauncherSink : public rtl::TStream {
 public:
  TCheckedLauncherSink(rtl::TStream& file, uint64_t length) : file_(file), length_(length) {}
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* buffer, size_t count) override {
    if (written_ + count > length_) {
      overflowed_ = true;
      throw EUpdateSignatureError(kLongerText);
    }
    const size_t stored = file_.Write(buffer, count);
    hash_.Update(buffer, stored);
    written_ += stored;
    return stored;
  }
  int64_t Seek(int64_t offset, rtl::SeekOrigin origin) override {
    // Only the positioning a retrieval does (to the start of an empty file, and asking where it is):
    // any other would break the running hash.
    const int64_t position = file_.Seek(offset, origin);
    if (static_cast<uint64_t>(position) != written_) throw EUpdateSignatureError(kUpdateNotSignedText);
    return position;
  }
  void SetSize(int64_t newSize) override {
    if (static_cast<uint64_t>(newSize) != written_) throw EUpdateSignatureError(kUpdateNotSignedText);
  }
  bool Overflowed() const { return overflowed_; }
  uint64_t Written() const { return written_; }
  crypto::TSha256Digest Digest() { return hash_.Final(); }

 private:
  rtl::TStream& file_;
  uint64_t length_;
  uint64_t written_ = 0;
  bool overflowed_ = false;
  crypto::TSha256 hash_;
};

std::string ReadSmallFile(const std::string& path, size_t cap, bool& tooLong) {
  rtl::TFileStream file(path, rtl::TFileStream::Mode::Read);
  std::string text(cap + 1, '\0');
  size_t got = 0;
  for (;;) {
    const size_t n = file.Read(text.data() + got, text.size() - got);
    if (n == 0) break;
    got += n;
    if (got == text.size()) break;
  }
  tooLong = got > cap;
  text.resize(got);
  return text;
}

void WriteFileDurably(const std::string& path, const std::string& bytes) {
  rtl::TReplacementFile file(path);
  file.WriteBuffer(bytes.data(), bytes.size());
  file.FlushToDisk();
  file.Commit();
}

// The SHA-256 of what `file` holds, read through its own handle from the start.
crypto::TSha256Digest HashOf(rtl::TStream& file) {
  crypto::TSha256 hash;
  std::vector<uint8_t> buffer(64 * 1024);
  file.SetPosition(0);
  for (size_t n; (n = file.Read(buffer.data(), buffer.size())) > 0;) hash.Update(buffer.data(), n);
  return hash.Final();
}

}  // namespace

TForm1::TForm1(TComponent* AOwner) : TForm1(AOwner, FormResource(kForm1Resource)) {}

TForm1::TForm1(TComponent* AOwner, const std::string& storedSettings)
    : TForm(AOwner), dataTimeoutMs_(kDataTimeoutMs), updateRetries_(kUpdateRetries) {
  SetName("Form1");
  IdFTP1 = new TIdFTP(this);
  IdFTP1->SetName("IdFTP1");
  // Attached while the settings load: the client keeps a stored UseTLS only when a TLS handler is
  // attached at the end of the load. ApplyTLSSettings removes it again when TLS is not asked for.
  IdSSLIOHandlerSocketTLS1 = new TIdSSLIOHandlerSocketTLS(this);
  IdFTP1->SetIOHandler(IdSSLIOHandlerSocketTLS1);
  OnActivate = [this](TObject* Sender) { FormActivate(Sender); };
  LoadStoredSettings(*this, storedSettings);
  RequireKeyOfSignedBuild();
  ApplyTLSSettings();
  // Not stored settings: their place follows the window's width.
  progress_ = std::make_unique<TProgressState>();
  StatusLabel = new TLabel(this);
  StatusLabel->SetName("StatusLabel");
  StatusLabel->SetBounds(8, 6, ClientWidth() - 16, 16);
  ProgressBar1 = new TProgressBar(this);
  ProgressBar1->SetName("ProgressBar1");
  ProgressBar1->SetBounds(8, 26, ClientWidth() - 16, 14);
  // Set here, before any thread exists; they run on the attempt's thread. A close of the window while
  // the data flows stops the transfer from within it.
  IdFTP1->OnWorkBegin = [this](TObject*, TWorkMode, int64_t countMax) {
    {
      std::lock_guard<std::mutex> lock(progress_->mutex);
      if (progress_->launcherNext) {
        progress_->downloading = true;
        progress_->received = 0;
        progress_->total = progress_->statedLength > 0 ? progress_->statedLength
                           : countMax > 0              ? countMax
                                                       : -1;
      }
    }
    AbortIfCancelled();
  };
  IdFTP1->OnWork = [this](TObject*, TWorkMode, int64_t count) {
    {
      std::lock_guard<std::mutex> lock(progress_->mutex);
      if (progress_->downloading) progress_->received = count;
    }
    AbortIfCancelled();
  };
  // The program reports failure until the update has succeeded, also when the window is closed before
  // its first activation started the run.
  Application->SetExitCode(1);
}

TForm1::~TForm1() = default;

std::vector<TPropertyInfo> TForm1::PublishedProperties() {
  std::vector<TPropertyInfo> props = TForm::PublishedProperties();
  TPropertyInfo key;
  key.Name = "UpdatePublicKey";
  key.PropKind = TPropertyInfo::Kind::String;
  key.GetString = [this] { return updatePublicKey_; };
  key.SetString = [this](const std::string& v) { SetUpdatePublicKey(v); };
  props.push_back(key);
  TPropertyInfo pin;
  pin.Name = "TLSPinSha256";
  pin.PropKind = TPropertyInfo::Kind::String;
  pin.GetString = [this] { return tlsPinSha256_; };
  pin.SetString = [this](const std::string& v) { SetTLSPinSha256(v); };
  props.push_back(pin);
  TPropertyInfo caFile;
  caFile.Name = "TLSCAFile";
  caFile.PropKind = TPropertyInfo::Kind::String;
  caFile.GetString = [this] { return tlsCAFile_; };
  caFile.SetString = [this](const std::string& v) { SetTLSCAFile(v); };
  props.push_back(caFile);
  // Tests only: a release build has no such setting, so no resource edit can stretch the time-out.
  if constexpr (QUARVEL_TEST_BUILD) {
    TPropertyInfo timeout;
    timeout.Name = "UpdateDataTimeout";
    timeout.PropKind = TPropertyInfo::Kind::Integer;
    timeout.GetOrdinal = [this] { return static_cast<int64_t>(dataTimeoutMs_); };
    timeout.SetOrdinal = [this](int64_t v) {
      SetDataTimeout(v > 0 && v <= kDataTimeoutMs ? static_cast<int>(v) : 0);
    };
    props.push_back(timeout);
    TPropertyInfo retries;
    retries.Name = "UpdateRetries";
    retries.PropKind = TPropertyInfo::Kind::Integer;
    retries.GetOrdinal = [this] { return static_cast<int64_t>(updateRetries_); };
    retries.SetOrdinal = [this](int64_t v) {
      SetUpdateRetries(v >= 0 && v <= kUpdateRetries ? static_cast<int>(v) : -1);
    };
    props.push_back(retries);
  }
  return props;
}

void TForm1::SetUpdatePublicKey(const std::string& pem) {
  // Imported once, here: a key that cannot be used stops the program at its start, before any download.
  std::vector<std::unique_ptr<crypto::TSignatureVerifier>> verifiers;
  if (!pem.empty()) {
    for (const std::string& key : crypto::SplitPublicKeyPems(pem))
      verifiers.push_back(std::make_unique<crypto::TSignatureVerifier>(key));
  }
  verifiers_ = std::move(verifiers);
  updatePublicKey_ = pem;
}

void TForm1::RequireKeyOfSignedBuild() const {
  if constexpr (QUARVEL_SIGNED_UPDATES) {
    if (verifiers_.empty()) throw EStoredSettingsError(kNoPublisherKeyText);
  }
}

void TForm1::SetDataTimeout(int ms) {
  if (ms < 1)
    throw EStoredSettingsError("UpdateDataTimeout must be 1 to " + rtl::IntToStr(kDataTimeoutMs) + " ms");
  dataTimeoutMs_ = ms;
}

void TForm1::SetUpdateRetries(int retries) {
  if (retries < 0 || retries > kUpdateRetries)
    throw EStoredSettingsError("UpdateRetries must be 0 to " + rtl::IntToStr(kUpdateRetries));
  updateRetries_ = retries;
}

void TForm1::SetTLSPinSha256(const std::string& pin) {
  // Checked here: a pin that can never match stops the program at its start, naming the setting.
  if (!pin.empty()) net::NormalizePinSha256(pin);
  tlsPinSha256_ = pin;
}

void TForm1::ApplyTLSSettings() {
  if (IdFTP1->UseTLS() == utNoTLSSupport) {
    // Checks of a certificate that is never asked for would only look like protection.
    if (!tlsPinSha256_.empty() || !tlsCAFile_.empty()) {
      throw EStoredSettingsError("TLSPinSha256 and TLSCAFile need TLS: set UseTLS of IdFTP1");
    }
    // Without TLS the client is what a load without a handler leaves: no handler until it connects,
    // and the TLS-related settings reset by the UseTLS rule.
    IdFTP1->SetIOHandler(nullptr);
    delete IdSSLIOHandlerSocketTLS1;
    IdSSLIOHandlerSocketTLS1 = nullptr;
    IdFTP1->SetUseTLS(utNoTLSSupport);
    return;
  }
  // Nobody is there to be asked: a stored utUseExplicitTLS ("TLS when the server offers it") must not
  // send the password and take the launcher in clear without a word, so a server without TLS ends the
  // run as with utUseRequireTLS ("Start SSL negotiation command failed.").
  if (IdFTP1->UseTLS() == utUseExplicitTLS) {
    IdFTP1->OnTLSNotAvailable = [](TObject*, bool& continueWithout) { continueWithout = false; };
  }
  if (!tlsPinSha256_.empty()) IdSSLIOHandlerSocketTLS1->SetPinSha256(tlsPinSha256_);
  if (!tlsCAFile_.empty()) IdSSLIOHandlerSocketTLS1->SetCAFile(LocalPath(tlsCAFile_));
}

void TForm1::FormActivate(TObject* /*Sender*/) {
  // A run that does not get to its end leaves the exit code at 1; nothing is caught here.
  Application->SetExitCode(1);
  // No stored setting stretches these: a stalled server ends the run.
  IdFTP1->SetReadTimeout(dataTimeoutMs_);
  IdFTP1->SetTransferTimeout(dataTimeoutMs_);
  RequireKeyOfSignedBuild();
  TIdRetryPolicy policy;
  policy.MaxRetries = updateRetries_;
  policy.MaxTime = std::chrono::seconds(kUpdateRetryTimeS);
  TIdRetryNotice coming;
  bool abandoned = false;
  TIdRetryEnvironment environment;
  environment.Wait = [&](std::chrono::milliseconds wait) { abandoned = !WaitBeforeRetry(wait, coming); };
  try {
    RunWithRetries(
        policy,
        [&](int) {
          if (abandoned) return;
          abandoned = !RunAttemptOffUiThread();
        },
        [&](const TIdRetryNotice& notice) { coming = notice; }, environment);
  } catch (const EIdReadTimeout&) {
    throw EUpdateTimeoutError(rtl::Format(kTimeoutText, (dataTimeoutMs_ + 999) / 1000));
  } catch (const rtl::EFileInUseError&) {
    throw EUpdateLauncherInUseError(kLauncherInUseText);
  }
  if (abandoned) return;  // the user closed the window while the run waited
  Application->SetExitCode(0);
  ShowMessage(kCompletionMessage);
  Close();
}

bool TForm1::RunAttemptOffUiThread() {
  {
    std::lock_guard<std::mutex> lock(progress_->mutex);
    progress_->downloading = false;
    progress_->launcherNext = false;
    progress_->statedLength = -1;
  }
  ShowProgress();
  std::exception_ptr failure;
  std::atomic<bool> finished{false};
  std::thread attempt([&] {
    try {
      RunUpdateSession();
    } catch (...) {
      failure = std::current_exception();
    }
    finished = true;
    Application->Wake();
  });
  // The abort is asked for on a thread of its own: outside the data phase it waits for the exchange in
  // progress, which the window's thread must not.
  std::thread aborter;
  while (!finished) {
    Application->ProcessMessagesUntilWoken(kProgressRefreshMs);
    if (Application->Terminated()) {
      cancelled_ = true;
      aborter = std::thread([this] {
        try {
          AbortIfCancelled();
        } catch (const std::exception&) {
          // The attempt ends anyway (its own checks of cancelled_); a failing ABOR changes nothing.
        }
      });
      break;
    }
    ShowProgress();
  }
  // After a close the window is going; a stalled transfer ends within moments of the abort.
  attempt.join();
  if (aborter.joinable()) aborter.join();
  // A completed attempt stands, even when the close came just after it: the launcher is installed.
  if (failure && cancelled_) return false;
  if (failure) std::rethrow_exception(failure);
  ShowProgress();
  return true;
}

void TForm1::AbortIfCancelled() {
  if (!cancelled_) return;
  // One "ABOR" per transfer: a second would find no transfer and wait for a reply of its own.
  std::lock_guard<std::mutex> lock(abortMutex_);
  if (!IdFTP1->TransferAbortRequested()) IdFTP1->AbortTransfer();
}

void TForm1::StopIfCancelled() const {
  if (cancelled_) throw EIdFTPTransferAborted();
}

void TForm1::ShowProgress() {
  bool downloading = false;
  int64_t received = 0;
  int64_t total = -1;
  {
    std::lock_guard<std::mutex> lock(progress_->mutex);
    downloading = progress_->downloading;
    received = progress_->received;
    total = progress_->total;
  }
  if (!downloading) {
    StatusLabel->SetCaption(kConnectingText);
    ProgressBar1->SetStyle(pbstMarquee);
    return;
  }
  StatusLabel->SetCaption(DownloadStatusText(received, total));
  if (total > 0) {
    ProgressBar1->SetStyle(pbstNormal);
    ProgressBar1->SetMax(100);
    ProgressBar1->SetPosition(static_cast<int>(std::min(received, total) * 100 / total));
  } else {
    ProgressBar1->SetStyle(pbstMarquee);
  }
}

void TForm1::RunUpdateSession() {
  // After a failed transfer, the final reply is not worth a second full time-out; each session starts
  // with the full one.
  IdFTP1->SetReadTimeout(dataTimeoutMs_);
  IdFTP1->OnDataChannelDestroy = [this](TObject*, TIdTCPConnection*) {
    if (std::current_exception())
      IdFTP1->SetReadTimeout(std::min(dataTimeoutMs_, kFailedTransferReplyWaitMs));
  };
  // The session a failed attempt left open is closed before the next one opens another; the failure
  // that counted was the attempt's, so a failure of this goodbye is not one. (The last failure leaves
  // the session as it was: the run ends there.)
  if (IdFTP1->IsConnected()) {
    try {
      IdFTP1->CloseSession(true);
    } catch (const std::exception&) {
    }
  }
  IdFTP1->OpenSession();
  // In both modes before anything is downloaded: a launcher that cannot be replaced (held by another
  // program past the wait, read-only, its folder missing) ends the run here. The probe creates nothing.
  rtl::ProbeReplaceable(LocalPath(kLocalFile));
  StopIfCancelled();
  if (!verifiers_.empty()) {
    RetrieveSignedLauncher();
  } else {
    {
      std::lock_guard<std::mutex> lock(progress_->mutex);
      progress_->launcherNext = true;
    }
    IdFTP1->RetrieveToFile(kRemoteFile, LocalPath(kLocalFile), true, false);
  }
  IdFTP1->CloseSession(true);
}

bool TForm1::WaitBeforeRetry(std::chrono::milliseconds wait, const TIdRetryNotice& coming) {
  const std::string saved = Caption();
  // The caption's status part is what follows its last gap of blanks; the title before it stays.
  const size_t gap = saved.rfind("  ");
  const std::string title =
      gap == std::string::npos ? std::string() : saved.substr(0, saved.find_last_not_of(' ', gap) + 1);
  const std::string padding =
      gap == std::string::npos ? std::string() : saved.substr(title.size(), gap + 2 - title.size());
  int64_t left = wait.count();
  while (left > 0 && !Application->Terminated()) {
    const int64_t seconds = (left + 999) / 1000;
    SetCaption(title + padding +
               rtl::Format(kRetryingText, static_cast<int>(seconds), coming.NextAttempt, coming.MaxAttempts));
    // Down to the next whole second, so the count shown is always the time left, rounded up.
    const int64_t slice = left - (seconds - 1) * 1000;
    Application->ProcessMessagesFor(static_cast<int>(slice));
    left -= slice;
  }
  SetCaption(saved);
  return !Application->Terminated();
}

void TForm1::RetrieveSignedLauncher() {
  const std::string target = LocalPath(kLocalFile);
  const std::string keptPath = LocalPath(kKeptStatementFile);

  // The kept statement of the installed release sets the lowest version accepted. One that cannot be
  // read as a statement counts as none: whoever can change it can change the launcher as well.
  crypto::TReleaseStatement kept;
  bool haveKept = false;
  if (rtl::FileExists(keptPath)) {
    bool tooLong = false;
    const std::string text = ReadSmallFile(keptPath, crypto::kMaxReleaseStatementSize, tooLong);
    haveKept = !tooLong && crypto::ParseReleaseStatement(text, kept);
  }

  // 1. The statement, bounded.
  TCappedMemoryStream received(crypto::kMaxReleaseStatementSize);
  try {
    IdFTP1->RetrieveToStream(kRemoteSignatureFile, received);
  } catch (...) {
    // The ending of the cut transfer may raise its own error; the reason is the statement's size.
    if (received.Overflowed()) throw EUpdateSignatureError(kSignatureInvalidText);
    throw;
  }
  StopIfCancelled();
  crypto::TReleaseStatement statement;
  if (!crypto::ParseReleaseStatement(received.AsString(), statement)) {
    throw EUpdateSignatureError(kSignatureInvalidText);
  }
  bool signedByPublisher = false;
  for (const auto& verifier : verifiers_) {
    if (verifier->Verify(statement.signedBytes, statement.signature) == crypto::TSignatureCheck::Verified) {
      signedByPublisher = true;
      break;
    }
  }
  if (!signedByPublisher) throw EUpdateSignatureError(kStatementNotSignedText);
  if (statement.file != kRemoteFile) throw EUpdateSignatureError(kOtherFileText);
  if (crypto::IsExpired(statement, crypto::TodayUtc())) {
    throw EUpdateSignatureError(rtl::Format(kExpiredText, statement.expires.c_str()));
  }
  if (haveKept && crypto::CompareVersions(statement.version, kept.version) < 0) {
    throw EUpdateSignatureError(rtl::Format(kOlderText, statement.version.c_str(), kept.version.c_str()));
  }
  StopIfCancelled();
  {
    std::lock_guard<std::mutex> lock(progress_->mutex);
    progress_->launcherNext = true;
    progress_->statedLength =
        statement.length <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(statement.length) : -1;
  }

  // 2. The launcher, checked against the statement while it arrives. It waits in a file of its own
  // beside the launcher until it is known to be the publisher's; the old launcher is not touched
  // before. That file is written, read back and installed through one handle, never reopened by name
  // (the file is removed again on any failure).
  {
    rtl::TReplacementFile file(target);
    TCheckedLauncherSink sink(file, statement.length);
    try {
      IdFTP1->RetrieveToStream(kRemoteFile, sink);
    } catch (...) {
      if (sink.Overflowed()) throw EUpdateSignatureError(kLongerText);
      throw;
    }
    // An aborted retrieval into a stream returns as if the data had ended.
    StopIfCancelled();
    if (sink.Written() < statement.length) throw EUpdateSignatureError(kShorterText);
    if (sink.Digest() != statement.sha256) throw EUpdateSignatureError(kUpdateNotSignedText);
    file.FlushToDisk();
    // What is installed is what the disk holds: checked once more through the same handle.
    if (HashOf(file) != statement.sha256) throw EUpdateSignatureError(kUpdateNotSignedText);
    StopIfCancelled();
    file.Commit();
  }
  // Kept after the launcher is in place: a crash between the two leaves the older statement, whose
  // version is not above the installed one's.
  WriteFileDurably(keptPath, received.AsString());
}
