// Unit1.cpp: the update window's construction from its stored settings and the update run.
#include "updater/Unit1.h"

#include "platform/component/StoredSettings.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "updater/FormResource.h"
#include "updater/LocalPath.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(TComponent* AOwner) : TForm1(AOwner, FormResource(kForm1Resource)) {}

TForm1::TForm1(TComponent* AOwner, const std::string& storedSettings) : TForm(AOwner) {
  SetName("Form1");
  IdFTP1 = new TIdFTP(this);
  IdFTP1->SetName("IdFTP1");
  OnActivate = [this](TObject* Sender) { FormActivate(Sender); };
  LoadStoredSettings(*this, storedSettings);
  // The program reports failure until the update has succeeded, also when the window is closed before
  // its first activation started the run.
  Application->SetExitCode(1);
}

void TForm1::FormActivate(TObject* /*Sender*/) {
  // A run that does not get to its end leaves the exit code at 1; nothing is caught here.
  Application->SetExitCode(1);
  IdFTP1->OpenSession();
  IdFTP1->RetrieveToFile(kRemoteFile, LocalPath(kLocalFile), true, false);
  IdFTP1->CloseSession(true);
  Application->SetExitCode(0);
  ShowMessage(kCompletionMessage);
  Close();
}
