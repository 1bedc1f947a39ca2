// The window-system side of the UI layer: what each backend (Qt, Win32, the test double) provides, and
// the calls through which backends report what the user did. Not for application code.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Forms.h"

namespace ui {

// The window of one form.
class TFormPeer {
 public:
  virtual ~TFormPeer() = default;
  // Shows the window. wsMinimized: minimized and not activated.
  virtual void Show(TWindowState state) = 0;
  virtual void Hide() = 0;
  virtual bool Visible() const = 0;
  virtual void CaptionChanged() = 0;
  virtual void BoundsChanged() = 0;
  // Colour, font, icon or border icons changed.
  virtual void AppearanceChanged() = 0;
};

// The window of one control, a child of its form's window.
class TControlPeer {
 public:
  virtual ~TControlPeer() = default;
  // A setting of the control changed (bounds or value): the window shows it.
  virtual void Changed() = 0;
};

class TBackend {
 public:
  virtual ~TBackend() = default;
  virtual void Initialize() = 0;
  // The running executable's full path.
  virtual std::string ExeName() = 0;
  // How the program was asked to show its main window.
  virtual TWindowState StartState() = 0;
  virtual std::unique_ptr<TFormPeer> CreatePeer(TForm& form) = 0;
  // The window of `control` on its form's window `parent` (one this backend made).
  virtual std::unique_ptr<TControlPeer> CreateControlPeer(TControl& control, TFormPeer& parent) = 0;
  // Processes messages until Quit(); returns at once when Quit() came first.
  virtual void RunLoop() = 0;
  // Makes RunLoop return as soon as control returns to it.
  virtual void Quit() = 0;
  // Processes messages for `ms` milliseconds (windows repaint and answer), from inside an event
  // handler; returns earlier once Quit() was called.
  virtual void ProcessMessagesFor(int ms) = 0;
  // Processes messages until Wake() is called, Quit() is called or `ms` milliseconds have passed; returns
  // at once when a Wake() came since the last return.
  virtual void ProcessMessagesUntilWoken(int ms) = 0;
  // Thread-safe, from any thread: ends the running (or the next) ProcessMessagesUntilWoken.
  virtual void Wake() = 0;
  // Modal boxes with one "OK" button; return when closed.
  virtual void ShowInformationBox(const std::string& caption, const std::string& text) = 0;
  virtual void ShowErrorBox(const std::string& caption, const std::string& text) = 0;
  // After the run loop, all forms gone: releases the window-system connection (Initialize may follow).
  virtual void Shutdown() = 0;
};

// The backend of this build (TQtBackend / TWin32Backend).
std::unique_ptr<TBackend> CreatePlatformBackend();

// Calls for backends and the test double into the application's state.
class TApplicationAccess {
 public:
  // The backend in use (created on first use).
  static TBackend& Backend();
  // The form's window became the active window (not minimized). Returns true when it thereby became the
  // application's focused form, i.e. when its activation event is due; the backend then calls
  // FireActivate (at once, or when control is back in its loop).
  static bool FormActivated(TForm& form);
  // Runs the form's OnActivate; an escaping exception goes to Application->HandleException().
  static void FireActivate(TForm& form);
  // The form's window was hidden or is being destroyed: it is no longer the focused form.
  static void FormGone(TForm& form);
  // Runs `action` as an event handler: an escaping exception is shown, never passed on.
  template <class F>
  static void RunHandler(F&& action) {
    try {
      action();
    } catch (...) {
      Application->HandleException();
    }
  }
  // Installs a test double (nullptr: back to the platform backend) on a fresh application state: forms
  // destroyed, no main form, not terminated, exit code 0.
  static void ResetWithBackend(TBackend* backend);
};

}  // namespace ui
