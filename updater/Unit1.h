// The update window: TForm1 with its FTP client IdFTP1, and the update run on its first activation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ftp/IdFTP.h"
#include "ftp/IdFTPRetry.h"
#include "platform/crypto/ReleaseStatement.h"
#include "platform/crypto/SignatureVerifier.h"
#include "platform/net/IdSSLIOHandlerSocketTLS.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Forms.h"

// A downloaded launcher that is not the publisher's current release: its release statement unusable,
// unsigned, for another file, expired or older than the installed release, or the launcher not the
// one the statement describes.
class EUpdateSignatureError : public rtl::Exception {
 public:
  using Exception::Exception;
};

// The update server sent no byte (or no reply) for the data time-out.
class EUpdateTimeoutError : public rtl::Exception {
 public:
  using Exception::Exception;
};

// The launcher is in use (Quarvel still running, or another program holding the file) past the wait
// for it: kLauncherInUseText. The old launcher is untouched.
class EUpdateLauncherInUseError : public rtl::Exception {
 public:
  using Exception::Exception;
};

class TForm1 : public TForm {
 public:
  // Creates the window with its FTP client and applies the stored settings of the resource "FORM1"
  // (FormResource). A stored setting that does not apply raises EStoredSettingsError, and so do
  // TLSPinSha256 or TLSCAFile without IdFTP1's UseTLS, and in a build made with a publisher key, settings
  // without UpdatePublicKey (kNoPublisherKeyText). Sets Application->ExitCode() to 1: the program fails
  // unless an update run succeeds.
  explicit TForm1(TComponent* AOwner);
  // Same with the given stored-settings text instead of the resource.
  TForm1(TComponent* AOwner, const std::string& storedSettings);
  ~TForm1() override;

  std::string ClassName() const override { return "TForm1"; }
  // The form's stored settings, then UpdatePublicKey (String): the publisher's public keys in PEM form
  // (one or more, up to crypto::kMaxPublisherKeys: a release statement signed by any of them is
  // accepted), empty (the default) for a deployment without signed updates. A key that is not a P-256
  // public key, or one this system's cryptography cannot use, is refused (crypto::ESignatureKeyError).
  // In a test build (QUARVEL_TEST_SETTINGS) also UpdateDataTimeout (Integer, ms): the data time-out,
  // and UpdateRetries (Integer, 0 to kUpdateRetries): how many retries the run makes.
  // IdFTP1's stored UseTLS decides about TLS, and never falls back to clear text: utUseRequireTLS and
  // utUseImplicitTLS as the client has them; utUseExplicitTLS ends the run like utUseRequireTLS when the
  // server offers no TLS (an "AUTH" refused by every word).
  // Then the checks of the update server's certificate, used when IdFTP1's stored UseTLS asks for TLS:
  // TLSPinSha256 (String): the SHA-256 of the server certificate's DER encoding, as hex (colons
  // allowed); when set, that certificate is accepted whoever issued it, and any other refused. A pin
  // that is not 32 bytes of hex is refused (net::ETlsError).
  // TLSCAFile (String): a PEM file of CA certificates trusted besides the system's, as a Windows path
  // (mapped like the launcher's path on other systems).
  std::vector<TPropertyInfo> PublishedProperties() override;
  const std::string& UpdatePublicKey() const { return updatePublicKey_; }
  void SetUpdatePublicKey(const std::string& pem);
  const std::string& TLSPinSha256() const { return tlsPinSha256_; }
  void SetTLSPinSha256(const std::string& pin);
  const std::string& TLSCAFile() const { return tlsCAFile_; }
  // How long the run waits for a byte on the data connection or for a reply on the control connection
  // (kDataTimeoutMs unless a test sets it; values below 1 are refused).
  int DataTimeout() const { return dataTimeoutMs_; }
  void SetDataTimeout(int ms);
  void SetTLSCAFile(const std::string& path) { tlsCAFile_ = path; }
  // Retries of the whole run after a transient failure (kUpdateRetries unless a test sets fewer).
  int UpdateRetries() const { return updateRetries_; }
  void SetUpdateRetries(int retries);

  // Owned by the window (destroyed with it).
  TIdFTP* IdFTP1 = nullptr;
  // IdFTP1's TLS handler when its stored UseTLS asks for TLS; otherwise null, and the client makes its
  // own plain handler when it connects, as it always did.
  TIdSSLIOHandlerSocketTLS* IdSSLIOHandlerSocketTLS1 = nullptr;
  // The status line under the caption and the progress bar below it, owned by the window. During an
  // attempt: kConnectingText and an indeterminate bar until the launcher's transfer starts, then
  // DownloadStatusText and the bar in percent when the launcher's size is known (its release statement's
  // length, else the size the server announced for the transfer), indeterminate when not.
  TLabel* StatusLabel = nullptr;
  TProgressBar* ProgressBar1 = nullptr;

  // The update run, bound to OnActivate: OpenSession; RetrieveToFile("runquarvel.exe",
  // "c:\quarvel\runquarvel.exe", overwrite, no resume); CloseSession telling the peer; the completion
  // message; Close. A final failure ends the run and reaches the error display (retries: below).
  // Application->ExitCode() stays 1 until the run has succeeded, then becomes 0.
  //
  // With an UpdatePublicKey the retrieval is instead, in the same session: the release statement
  // "runquarvel.exe.sig" into memory (reading stops past crypto::kMaxReleaseStatementSize bytes), its
  // signature checked against the keys, its file name, expiry and version (not below the kept
  // statement's, kKeptStatementFile). Then "runquarvel.exe" into a new file beside the local file
  // (rtl::TReplacementFile), hashed as it arrives, the transfer stopped as soon as it brings more than
  // the stated length. Only a launcher of the stated length and SHA-256 (hashed again from the disk
  // through the same handle) replaces the local file, by that handle; the statement is then kept as
  // kKeptStatementFile. Otherwise the local file stays as it was, the new file is removed and
  // EUpdateSignatureError says why.
  //
  // In both modes the local file is probed (rtl::ProbeReplaceable) once the session is open, before
  // anything is downloaded. On Windows a launcher that is running is renamed aside by the replace and
  // keeps running (rtl::TReplacementFile::Commit); one held by another program is waited for. Still in
  // use after that, at the probe or at the replace, it ends the run with EUpdateLauncherInUseError
  // (kLauncherInUseText), the old launcher untouched and no new file left.
  //
  // Each wait for a byte or a reply is bounded by DataTimeout(); when it passes, EUpdateTimeoutError
  // (kTimeoutText) ends the run.
  //
  // A transient failure (ClassifyFailure: a busy server's 421, a refused, reset or cut connection, a
  // time-out) does not end the run at once: after a random wait that grows from attempt to attempt
  // (TIdRetryPolicy's back-off) the whole run starts again in a new session, up to UpdateRetries()
  // times within kUpdateRetryTimeS seconds. While it waits, the window's caption shows kRetryingText
  // in place of its status part, counting down, and the window keeps repainting; the caption is put
  // back afterwards. Only the last failure reaches the error display; a final one (a refused login,
  // a missing file, a refused signature, a local error) ends the run at once. When the user closes the
  // window during a wait, the run ends there without a message.
  //
  // Each attempt's session runs on a thread of its own while the window keeps answering and shows the
  // progress; its failure is raised here, on the window's thread, as if the attempt had run here. When
  // the user closes the window during an attempt, the transfer is aborted (the local file stays as it
  // was, no temporary file is left) and the run ends without a message, exit code 1.
  void FormActivate(TObject* Sender);

 private:
  struct TProgressState;
  // One attempt of the run: OpenSession, the retrieval, CloseSession; a failed session is closed.
  // Runs on the attempt's thread: it touches the FTP client and the progress state only.
  void RunUpdateSession();
  // Runs RunUpdateSession on a thread of its own, processing the window's messages and showing the
  // progress until it ends; raises its failure. False when the user closed the window meanwhile.
  bool RunAttemptOffUiThread();
  // The attempt's thread, when the user has closed the window: ends the attempt before it changes
  // anything (raises EIdFTPTransferAborted).
  void StopIfCancelled() const;
  // Once the user has closed the window: aborts the running transfer unless that was asked already
  // (from the work events on the attempt's thread, and once from a thread of its own).
  void AbortIfCancelled();
  void ShowProgress();
  // The wait before a retry, counted down in the caption; false when the user closed the window.
  bool WaitBeforeRetry(std::chrono::milliseconds wait, const TIdRetryNotice& coming);
  void RetrieveSignedLauncher();
  // A build made with a publisher key installs signed updates only: without a key it refuses to run
  // (EStoredSettingsError kNoPublisherKeyText), whatever the stored settings say.
  void RequireKeyOfSignedBuild() const;
  void ApplyTLSSettings();

  std::string updatePublicKey_;
  std::string tlsPinSha256_;
  std::string tlsCAFile_;
  int dataTimeoutMs_;
  int updateRetries_;
  std::vector<std::unique_ptr<crypto::TSignatureVerifier>> verifiers_;
  std::unique_ptr<TProgressState> progress_;
  std::atomic<bool> cancelled_{false};
  std::mutex abortMutex_;
};

// The stored-settings resource of the update window.
inline constexpr const char* kForm1Resource = "FORM1";
// Fixed values of the update run.
inline constexpr const char* kRemoteFile = "runquarvel.exe";
inline constexpr const char* kLocalFile = "c:\\quarvel\\runquarvel.exe";
inline constexpr const char* kCompletionMessage = "U kunt nu de Quarvel weer normaal opstarten";
// Shown by a second start while an update is running; that start then ends with exit code 1.
inline constexpr const char* kAlreadyRunningMessage =
    "De Quarvel wordt al bijgewerkt. Wacht u tot die update klaar is";
inline constexpr const char* kRemoteSignatureFile = "runquarvel.exe.sig";
// The accepted release statement of the installed launcher, kept for the rollback check.
inline constexpr const char* kKeptStatementFile = "c:\\quarvel\\runquarvel.exe.sig";
inline constexpr int kDataTimeoutMs = 60000;
inline constexpr int kUpdateRetries = 9;
inline constexpr int kUpdateRetryTimeS = 300;
// Format: the seconds left of the wait, the attempt that follows it, the number of attempts.
inline constexpr const char* kRetryingText = "Retrying in %d s (attempt %d of %d)";
inline constexpr const char* kNoPublisherKeyText =
    "UpdatePublicKey: this program installs signed updates only, and its publisher key is missing";
inline constexpr const char* kUpdateNotSignedText = "The downloaded update is not signed by the publisher.";
inline constexpr const char* kSignatureInvalidText = "The update's release statement is not valid.";
inline constexpr const char* kStatementNotSignedText =
    "The update's release statement is not signed by the publisher.";
inline constexpr const char* kOtherFileText = "The update's release statement is for another file.";
// Formats: the expiry date; the offered and the installed version.
inline constexpr const char* kExpiredText = "The update's release statement expired on %s.";
inline constexpr const char* kOlderText = "The update (version %s) is older than the installed version %s.";
inline constexpr const char* kLongerText = "The downloaded update is longer than its release statement says.";
inline constexpr const char* kShorterText =
    "The downloaded update is shorter than its release statement says.";
// Format: the time-out in seconds.
inline constexpr const char* kTimeoutText = "No data from the update server for %d s: time-out.";
inline constexpr const char* kLauncherInUseText =
    "De Quarvel is nog in gebruik, daardoor kan de nieuwe versie niet worden geplaatst. "
    "Sluit eerst de Quarvel af en start daarna de update opnieuw.";
// The status line of the window during an attempt.
inline constexpr const char* kConnectingText = "Verbinden\u2026";
inline constexpr const char* kDownloadingText = "Downloaden\u2026";
// How often the window shows the progress of a running transfer (ms).
inline constexpr int kProgressRefreshMs = 100;

// The status line while the launcher arrives: "Downloaden… 3,2 van 7,5 MB" (`total` known, > 0), else
// "Downloaden… 3,2 MB". Megabytes of 1024 x 1024 bytes, as Windows shows file sizes, with one decimal
// after a comma, rounded to the nearest tenth.
std::string DownloadStatusText(int64_t received, int64_t total);

extern TForm1* Form1;
