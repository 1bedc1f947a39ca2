// Application.cpp: the application object's state, the run, the once-only activation and the error display.
#include "platform/ui/Application.h"

#include <cstdio>

#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"
#include "platform/ui/UiTrace.h"

// Never destroyed: Run() takes the forms and the window system down itself, and a program that ends
// without Run (a failed start) leaves the rest to the end of the process rather than running window-system
// teardown among the destructors of static objects.
TApplication* Application = new TApplication;

namespace {

void Trace(const std::string& kind, const std::string& caption, const std::string& text) {
  ui::TraceUiEvent(kind, caption, text);
}

}  // namespace

TApplication::TApplication() : icon_(std::make_unique<TIcon>()) {}

TApplication::~TApplication() {
  // Forms before the backend whose windows they hold.
  while (!Components().empty()) delete Components().back();
}

void TApplication::Initialize() {
  if (initialized_) return;
  Backend().Initialize();
  initialized_ = true;
}

void TApplication::FormCreated(TForm* form) {
  if (mainForm_ == nullptr) mainForm_ = form;
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == mainForm_) mainForm_ = nullptr;
  if (AComponent == activeForm_) activeForm_ = nullptr;
}

ui::TBackend& TApplication::Backend() {
  if (backend_ == nullptr) {
    if (!ownBackend_) ownBackend_ = ui::CreatePlatformBackend();
    backend_ = ownBackend_.get();
  }
  return *backend_;
}

int TApplication::Run() {
  Initialize();
  if (mainForm_ != nullptr && !terminated_) {
    ui::TApplicationAccess::RunHandler([this] {
      TForm& form = *mainForm_;
      if (form.Peer() == nullptr) form.SetPeer(Backend().CreatePeer(form));
      form.Peer()->Show(Backend().StartState());
    });
    // Terminate() may already have come from a handler run while the window was shown.
    if (!terminated_) Backend().RunLoop();
  }
  // The loop has ended: the windows and the components of the forms go, then the window system.
  while (!Components().empty()) delete Components().back();
  Backend().Shutdown();
  initialized_ = false;
  return exitCode_;
}

void TApplication::Terminate() {
  terminated_ = true;
  Trace("terminate", "", "");
  if (initialized_) Backend().Quit();
}

void TApplication::ProcessMessagesFor(int ms) {
  if (terminated_ || ms <= 0) return;
  Backend().ProcessMessagesFor(ms);
}

void TApplication::ProcessMessagesUntilWoken(int ms) {
  if (terminated_ || ms <= 0) return;
  Backend().ProcessMessagesUntilWoken(ms);
}

void TApplication::Wake() {
  // Never creates the backend: that is the application thread's business.
  if (backend_ != nullptr) backend_->Wake();
}

std::string TApplication::Title() const {
  return ui::ApplicationTitleFromPath(const_cast<TApplication*>(this)->Backend().ExeName());
}

void TApplication::ShowException(const std::exception& E) {
  const std::string caption = Title();
  const std::string text = rtl::ErrorBoxText(E.what());
  Initialize();
  Trace("error", caption, text);
  Backend().ShowErrorBox(caption, text);
}

void TApplication::HandleException() {
  if (!std::current_exception()) return;
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      ShowException(e);
    } catch (...) {
      ShowException(rtl::Exception("Unknown exception"));
    }
  } catch (const std::exception& e) {
    // The error display itself failed: there is no window left to tell, and a handler must never end
    // the program.
    std::fprintf(stderr, "error display failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "error display failed\n");
  }
}

void ShowMessage(const std::string& Msg) {
  const std::string caption = Application->Title();
  Application->Initialize();
  Trace("information", caption, Msg);
  ui::TApplicationAccess::Backend().ShowInformationBox(caption, Msg);
}

namespace ui {

TBackend& TApplicationAccess::Backend() { return Application->Backend(); }

bool TApplicationAccess::FormActivated(TForm& form) {
  // The application's focused form changes only between forms: message boxes and other programs leave
  // it as it is, so coming back from them is no new activation.
  if (Application->activeForm_ == &form) return false;
  Application->activeForm_ = &form;
  return true;
}

void TApplicationAccess::FireActivate(TForm& form) {
  Trace("activate", form.Name(), form.Caption());
  if (form.OnActivate) RunHandler([&form] { form.OnActivate(&form); });
}

void TApplicationAccess::FormGone(TForm& form) {
  if (Application->activeForm_ == &form) Application->activeForm_ = nullptr;
}

void TApplicationAccess::ResetWithBackend(TBackend* backend) {
  TApplication& app = *Application;
  while (!app.Components().empty()) delete app.Components().back();
  if (app.initialized_ && app.backend_ != nullptr) app.backend_->Shutdown();
  app.backend_ = backend;
  app.mainForm_ = nullptr;
  app.activeForm_ = nullptr;
  app.initialized_ = false;
  app.terminated_ = false;
  app.exitCode_ = 0;
  app.icon_ = std::make_unique<TIcon>();
}

}  // namespace ui
