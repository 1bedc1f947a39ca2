// The update window: TForm1 with its FTP client IdFTP1, and the update run on its first activation.
#pragma once

#include <string>

#include "ftp/IdFTP.h"
#include "platform/ui/Forms.h"

class TForm1 : public TForm {
 public:
  // Creates the window with its FTP client and applies the stored settings of the resource "FORM1"
  // (FormResource). A stored setting that does not apply raises EStoredSettingsError. Sets
  // Application->ExitCode() to 1: the program fails unless an update run succeeds.
  explicit TForm1(TComponent* AOwner);
  // Same with the given stored-settings text instead of the resource.
  TForm1(TComponent* AOwner, const std::string& storedSettings);

  std::string ClassName() const override { return "TForm1"; }

  // Owned by the window (destroyed with it).
  TIdFTP* IdFTP1 = nullptr;

  // The update run, bound to OnActivate: OpenSession; RetrieveToFile("runquarvel.exe",
  // "c:\quarvel\runquarvel.exe", overwrite, no resume); CloseSession telling the peer; the completion
  // message; Close. Catches nothing: the first failure ends the run and reaches the error display.
  // Application->ExitCode() stays 1 until the run has succeeded, then becomes 0.
  void FormActivate(TObject* Sender);
};

// The stored-settings resource of the update window.
inline constexpr const char* kForm1Resource = "FORM1";
// Fixed values of the update run.
inline constexpr const char* kRemoteFile = "runquarvel.exe";
inline constexpr const char* kLocalFile = "c:\\quarvel\\runquarvel.exe";
inline constexpr const char* kCompletionMessage = "U kunt nu de Quarvel weer normaal opstarten";

extern TForm1* Form1;
