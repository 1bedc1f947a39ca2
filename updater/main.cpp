// main.cpp: the program start of Quarvel Update.
#include "platform/ui/Application.h"
#include "updater/Unit1.h"

int main() {
  Application->Initialize();
  try {
    Application->CreateForm(Form1);
  } catch (...) {
    // Stored settings that do not apply: say which one, then end (there is no window to stay in).
    Application->HandleException();
    return 1;
  }
  return Application->Run();
}
