// Unit1.cpp: the update window's construction from its stored settings and the update run.
#include "updater/Unit1.h"

#include <algorithm>

#include "platform/component/StoredSettings.h"
#include "platform/rtl/Classes.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "updater/FormResource.h"
#include "updater/LocalPath.h"

TForm1* Form1 = nullptr;

namespace {

// The signature file in memory: keeps at most `cap` bytes and notes when the server sent more. The rest
// is still read off the data connection, so that the transfer ends with its own final reply and the
// session stays usable; a file that long is no signature of this kind anyway.
class TCappedMemoryStream : public rtl::TMemoryStream {
 public:
  explicit TCappedMemoryStream(size_t cap) : cap_(cap) {}
  size_t Write(const void* buffer, size_t count) override {
    const int64_t position = Position();
    const size_t room = position < static_cast<int64_t>(cap_) ? cap_ - static_cast<size_t>(position) : 0;
    if (count > room) overflowed_ = true;
    rtl::TMemoryStream::Write(buffer, std::min(count, room));
    return count;
  }
  bool Overflowed() const { return overflowed_; }

 private:
  size_t cap_;
  bool overflowed_ = false;
};

}  // namespace

TForm1::TForm1(TComponent* AOwner) : TForm1(AOwner, FormResource(kForm1Resource)) {}

TForm1::TForm1(TComponent* AOwner, const std::string& storedSettings) : TForm(AOwner) {
  SetName("Form1");
  IdFTP1 = new TIdFTP(this);
  IdFTP1->SetName("IdFTP1");
  // Attached while the settings load: the client keeps a stored UseTLS only when a TLS handler is
  // attached at the end of the load. ApplyTLSSettings removes it again when TLS is not asked for.
  IdSSLIOHandlerSocketTLS1 = new TIdSSLIOHandlerSocketTLS(this);
  IdFTP1->SetIOHandler(IdSSLIOHandlerSocketTLS1);
  OnActivate = [this](TObject* Sender) { FormActivate(Sender); };
  LoadStoredSettings(*this, storedSettings);
  ApplyTLSSettings();
  // The program reports failure until the update has succeeded, also when the window is closed before
  // its first activation started the run.
  Application->SetExitCode(1);
}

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
  return props;
}

void TForm1::SetUpdatePublicKey(const std::string& pem) {
  // Imported once, here: a key that cannot be used stops the program at its start, before any download.
  std::unique_ptr<crypto::TSignatureVerifier> verifier;
  if (!pem.empty()) verifier = std::make_unique<crypto::TSignatureVerifier>(pem);
  verifier_ = std::move(verifier);
  updatePublicKey_ = pem;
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
  IdFTP1->OpenSession();
  if (verifier_) {
    RetrieveSignedLauncher();
  } else {
    IdFTP1->RetrieveToFile(kRemoteFile, LocalPath(kLocalFile), true, false);
  }
  IdFTP1->CloseSession(true);
  Application->SetExitCode(0);
  ShowMessage(kCompletionMessage);
  Close();
}

void TForm1::RetrieveSignedLauncher() {
  const std::string target = LocalPath(kLocalFile);
  // The bytes wait in a file of their own, beside the launcher (same folder, so the replace is a rename),
  // until they are known to be the publisher's; the old launcher is not touched before.
  const std::string temporary = rtl::CreateSiblingTempFile(target);
  try {
    {
      rtl::TFileStream file(temporary, rtl::TFileStream::Mode::Create);
      IdFTP1->RetrieveToStream(kRemoteFile, file);
      TCappedMemoryStream signature(crypto::kMaxSignatureFileSize);
      IdFTP1->RetrieveToStream(kRemoteSignatureFile, signature);
      // What is checked is what was written to the disk, read back from the file.
      file.FlushToDisk();
      const crypto::TSignatureCheck check = signature.Overflowed()
                                                ? crypto::TSignatureCheck::Malformed
                                                : verifier_->Verify(file, signature.Bytes());
      switch (check) {
        case crypto::TSignatureCheck::Verified:
          break;
        case crypto::TSignatureCheck::EmptyData:
          throw EUpdateSignatureError(kUpdateEmptyText);
        case crypto::TSignatureCheck::NotVerified:
          throw EUpdateSignatureError(kUpdateNotSignedText);
        case crypto::TSignatureCheck::Malformed:
          throw EUpdateSignatureError(kSignatureInvalidText);
      }
      file.Close();
    }
    rtl::ReplaceFile(temporary, target);
  } catch (...) {
    rtl::DeleteFile(temporary);
    throw;
  }
}
