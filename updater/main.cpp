// main.cpp: the program start of Quarvel Update.
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "updater/LocalPath.h"
#include "updater/SingleInstance.h"
#include "updater/Unit1.h"

int main() {
  // Taken before anything else: a second run must touch nothing (no window, no file, no server).
  const TSingleInstance updateRun(UpdateLockName(LocalPath(kLocalFile)));
  Application->Initialize();
  if (!updateRun.Acquired()) {
    ShowMessage(kAlreadyRunningMessage);
    return 1;
  }
  try {
    Application->CreateForm(Form1);
  } catch (...) {
    // Stored settings that do not apply: say which one, then end (there is no window to stay in).
    Application->HandleException();
    return 1;
  }
  return Application->Run();
}
