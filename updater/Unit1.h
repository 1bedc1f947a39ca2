// The update window: TForm1 with its FTP client IdFTP1, and the update run on its first activation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ftp/IdFTP.h"
#include "platform/crypto/SignatureVerifier.h"
#include "platform/net/IdSSLIOHandlerSocketTLS.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Forms.h"

// A downloaded launcher that is not the publisher's: empty, unsigned or its signature file unusable.
class EUpdateSignatureError : public rtl::Exception {
 public:
  using Exception::Exception;
};

class TForm1 : public TForm {
 public:
  // Creates the window with its FTP client and applies the stored settings of the resource "FORM1"
  // (FormResource). A stored setting that does not apply raises EStoredSettingsError, and so do
  // TLSPinSha256 or TLSCAFile without IdFTP1's UseTLS. Sets Application->ExitCode() to 1: the program
  // fails unless an update run succeeds.
  explicit TForm1(TComponent* AOwner);
  // Same with the given stored-settings text instead of the resource.
  TForm1(TComponent* AOwner, const std::string& storedSettings);

  std::string ClassName() const override { return "TForm1"; }
  // The form's stored settings, then UpdatePublicKey (String): the publisher's public key in PEM form,
  // empty (the default) for a deployment without signed updates. A key that is not a P-256 public key,
  // or one this system's cryptography cannot use, is refused (crypto::ESignatureKeyError).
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
  void SetTLSCAFile(const std::string& path) { tlsCAFile_ = path; }

  // Owned by the window (destroyed with it).
  TIdFTP* IdFTP1 = nullptr;
  // IdFTP1's TLS handler when its stored UseTLS asks for TLS; otherwise null, and the client makes its
  // own plain handler when it connects, as it always did.
  TIdSSLIOHandlerSocketTLS* IdSSLIOHandlerSocketTLS1 = nullptr;

  // The update run, bound to OnActivate: OpenSession; RetrieveToFile("runquarvel.exe",
  // "c:\quarvel\runquarvel.exe", overwrite, no resume); CloseSession telling the peer; the completion
  // message; Close. Catches nothing: the first failure ends the run and reaches the error display.
  // Application->ExitCode() stays 1 until the run has succeeded, then becomes 0.
  //
  // With an UpdatePublicKey the retrieval is instead: "runquarvel.exe" into a new temporary file beside
  // the local file, then "runquarvel.exe.sig" into memory (at most crypto::kMaxSignatureFileSize bytes),
  // both in the same session; only a launcher whose signature verifies replaces the local file (durably,
  // rtl::ReplaceFile). Otherwise the local file stays as it was, the temporary file is removed and
  // EUpdateSignatureError says why (kUpdateEmptyText, kUpdateNotSignedText, kSignatureInvalidText).
  void FormActivate(TObject* Sender);

 private:
  void RetrieveSignedLauncher();
  void ApplyTLSSettings();

  std::string updatePublicKey_;
  std::string tlsPinSha256_;
  std::string tlsCAFile_;
  std::unique_ptr<crypto::TSignatureVerifier> verifier_;
};

// The stored-settings resource of the update window.
inline constexpr const char* kForm1Resource = "FORM1";
// Fixed values of the update run.
inline constexpr const char* kRemoteFile = "runquarvel.exe";
inline constexpr const char* kLocalFile = "c:\\quarvel\\runquarvel.exe";
inline constexpr const char* kCompletionMessage = "U kunt nu de Quarvel weer normaal opstarten";
inline constexpr const char* kRemoteSignatureFile = "runquarvel.exe.sig";
inline constexpr const char* kUpdateNotSignedText = "The downloaded update is not signed by the publisher.";
inline constexpr const char* kSignatureInvalidText = "The update's signature file is not valid.";
inline constexpr const char* kUpdateEmptyText = "The downloaded update is empty.";

extern TForm1* Form1;
