// The application object: start-up, the main form, the run loop, the error display and the exit code.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "platform/component/Component.h"
#include "platform/rtl/CleanUp.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Graphics.h"

namespace ui {
class TBackend;
class TApplicationAccess;
}  // namespace ui

// One per process: the global `Application`. It owns the forms it creates.
//
// Typical program:
//   Application->Initialize();
//   Application->CreateForm(Form1);     // the first form created is the main form
//   return Application->Run();           // shows it, runs the loop, returns ExitCode()
//
// Start state of the main window (Run): on Windows the show state the program was started with
// (STARTUPINFO); on Linux the environment variable QUARVEL_START_STATE = normal | maximized | minimized
// (default normal). A minimized start shows the window minimized and does not activate it: its
// activation event comes when the user restores it.
//
// For end-to-end tests, in test builds only (QUARVEL_TEST_SETTINGS=ON; see UiTrace.h): with
// QUARVEL_UI_TRACE=<file> in the environment, one line is appended to the
// file whenever an activation event fires, a box opens or the application is told to terminate:
//   activate<TAB><form name><TAB><form caption>
//   information<TAB><box caption><TAB><text>
//   error<TAB><box caption><TAB><text as shown, full stop included>
//   terminate<TAB><TAB>
// CR, LF, tab and backslash in texts are written as \r \n \t \\. Box lines are written as the box opens.
class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;
  std::string ClassName() const override { return "TApplication"; }

  // Connects to the window system. Called once before the first form is created (Run and CreateForm
  // call it when the program did not).
  void Initialize();

  // Creates a form of class TFormClass (constructor TFormClass(TComponent* AOwner)) owned by the
  // application and stores it in `Reference` (set before the constructor runs, so the form's own code
  // may use it). The first form created becomes MainForm(). When the constructor raises, `Reference` is
  // reset to nullptr and the exception passes on.
  template <class TFormClass>
  void CreateForm(TFormClass*& Reference) {
    Initialize();
    // The storage exists before the constructor runs; the reference is published as soon as the form is.
    Reference = nullptr;
    rtl::CleanUpOnFailure([&] { Reference = new TFormClass(this); }, [&] { Reference = nullptr; });
    FormCreated(Reference);
  }

  TForm* MainForm() const { return mainForm_; }

  // Shows the main form in the start state, then processes window messages until Terminate() has been
  // called and control has returned to the loop. Exceptions escaping an event handler are shown by
  // ShowException and the loop goes on. When the loop ends the forms are destroyed (with the components
  // they own) and ExitCode() is returned. Without a main form, returns at once.
  int Run();

  // Tells the run loop to end as soon as control returns to it (also from inside an event handler).
  void Terminate();
  // For an event handler that has to wait: processes window messages for `ms` milliseconds, so the
  // windows keep repainting and answering the user, then returns; returns earlier once Terminate()
  // was called (the user closed the main window). Other event handlers may run meanwhile.
  void ProcessMessagesFor(int ms);
  // For an event handler waiting for work done on another thread: processes window messages until that
  // thread calls Wake(), up to `ms` milliseconds; returns at once once Terminate() was called.
  void ProcessMessagesUntilWoken(int ms);
  // Thread-safe: may be called from any thread, once the application is initialized. Ends the running
  // ProcessMessagesUntilWoken, or the next one at its start.
  void Wake();
  bool Terminated() const { return terminated_; }

  // The code Run() returns (default 0).
  int ExitCode() const { return exitCode_; }
  void SetExitCode(int code) { exitCode_ = code; }

  // The executable's file name without directory and without everything from its first "." on, each
  // character after the first in lower case ("C:\x\QUARVEL.Update.exe" -> "Quarvel").
  std::string Title() const;

  // The program's main icon (task bar, windows without an icon of their own). Initially the executable's
  // icon resource "MAINICON" on Windows, the built-in program icon elsewhere.
  TIcon* Icon() { return icon_.get(); }

  // The default error display: a modal error box, caption Title(), stop icon, one "OK" button, text
  // the exception's message, with a "." appended when the message is not empty and its last character's
  // code is greater than that of "." (46). Returns when the user has closed it.
  void ShowException(const std::exception& E);
  // Shows the exception being handled (call from a catch block) with ShowException; an exception not
  // derived from std::exception is shown as "Unknown exception".
  void HandleException();

 private:
  friend class ui::TApplicationAccess;
  void FormCreated(TForm* form);
  void Notification(TComponent* AComponent, TOperation Operation) override;
  ui::TBackend& Backend();

  std::unique_ptr<ui::TBackend> ownBackend_;
  ui::TBackend* backend_ = nullptr;  // the platform's (ownBackend_) or a test double's
  std::unique_ptr<TIcon> icon_;
  TForm* mainForm_ = nullptr;
  TForm* activeForm_ = nullptr;  // the application's focused form, for the once-only activation
  bool initialized_ = false;
  bool terminated_ = false;
  int exitCode_ = 0;
};

// The process's application object; exists from program start to program end (it is never destroyed:
// Run() destroys the forms and releases the window system).
extern TApplication* Application;
