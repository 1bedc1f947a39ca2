// TestUi.cpp: the display-less backend and the user's actions of the test double.
#include "platform/ui/testing/TestUi.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/Backend.h"

namespace ui::testing {

namespace {

const char* StateName(TWindowState state) {
  switch (state) {
    case wsMinimized:
      return "minimized";
    case wsMaximized:
      return "maximized";
    case wsNormal:
      break;
  }
  return "normal";
}

}  // namespace

class TTestPeer;

// The peers it creates hold a reference to it and write to its logs, so it must outlive them. The
// mutex guards woken and postedActions; the logs and the handlers are used without it and belong
// to the application's thread.
class TTestBackend : public TBackend {
 public:
  void Initialize() override {}
  std::string ExeName() override { return exeName; }
  TWindowState StartState() override { return startState; }
  std::unique_ptr<TFormPeer> CreatePeer(TForm& form) override;
  void RunLoop() override {
    // A quit requested before the loop starts skips the user's actions, but the end of the loop is
    // still logged.
    if (!quit && actions) actions();
    log.push_back("loop end");
  }
  void Quit() override {
    quit = true;
    log.push_back("terminate");
  }
  // Returns at once: the test's clock is not the wall clock.
  void ProcessMessagesFor(int ms) override {
    log.push_back("wait " + std::to_string(ms) + " ms");
    if (onWait) onWait(ms);
  }
  // A real wait (the work it waits for runs on another thread), ended by Wake or a posted action.
  void ProcessMessagesUntilWoken(int ms) override {
    std::deque<std::function<void()>> posted;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // The condition is tested before sleeping, so a Wake or Post that came earlier ends the wait
      // at once, and a spurious wakeup goes back to waiting. After ms milliseconds the wait ends
      // even if neither came.
      wakeup.wait_for(lock, std::chrono::milliseconds(ms),
                      [this] { return woken || !postedActions.empty(); });
      // Cleared under the lock, so one Wake ends one wait; several before it count as one.
      woken = false;
      posted.swap(postedActions);
    }
    // Run after the lock is released, since an action may itself call Post or Wake, which take the
    // same mutex. Whatever it posts stays queued for the next wait.
    for (auto& action : posted) action();
  }
  void Wake() override {
    std::lock_guard<std::mutex> lock(mutex);
    woken = true;
    wakeup.notify_all();
  }
  void Post(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex);
    postedActions.push_back(std::move(action));
    wakeup.notify_all();
  }
  std::unique_ptr<TControlPeer> CreateControlPeer(TControl& control, TFormPeer& parent) override;

  void ShowInformationBox(const std::string& caption, const std::string& text) override {
    Box(TTestUi::TBox::Information, "information ", caption, text);
  }
  void ShowErrorBox(const std::string& caption, const std::string& text) override {
    Box(TTestUi::TBox::Error, "error ", caption, text);
  }
  void Shutdown() override {}

  void Box(TTestUi::TBox::TKind kind, const char* word, const std::string& caption, const std::string& text) {
    // The handler gets this local copy, not the element in boxes, so its reference stays valid if
    // it opens another box and the vector grows. Both records are made first, so the handler finds
    // the box already logged.
    TTestUi::TBox box{kind, caption, text};
    log.push_back(word + caption + ": " + text);
    boxes.push_back(box);
    if (onBox) onBox(box);
  }

  // The window system's part of an activation: a minimized window cannot be the active one.
  void Activate(TForm& form);

  std::string exeName = "C:\\Program Files\\Test\\TestProgram.exe";
  TWindowState startState = wsNormal;
  std::function<void()> actions;
  std::function<void(const TTestUi::TBox&)> onBox;
  std::function<void(int ms)> onWait;
  std::vector<std::string> log;
  std::vector<TTestUi::TBox> boxes;
  std::vector<std::string> controlLog;
  bool quit = false;
  std::mutex mutex;
  std::condition_variable wakeup;
  bool woken = false;
  std::deque<std::function<void()>> postedActions;
};

// Records what the control shows whenever that changes.
class TTestControlPeer : public TControlPeer {
 public:
  TTestControlPeer(TTestBackend& backend, TControl& control) : backend_(backend), control_(control) {
    // Records the initial state, so the control log starts with what the control shows before its
    // first change.
    Changed();
  }
  // Reduces the control to one line of text, such as a bar's name followed by "3/10". In marquee
  // style the position is left out, so moving it then adds no entry.
  void Changed() override {
    std::string shown;
    if (auto* label = dynamic_cast<TLabel*>(&control_)) {
      shown = control_.Name() + " text " + label->Caption();
    } else if (auto* bar = dynamic_cast<TProgressBar*>(&control_)) {
      shown = control_.Name() + (bar->Style() == pbstMarquee ? std::string(" marquee")
                                                             : " " + std::to_string(bar->Position()) + "/" +
                                                                   std::to_string(bar->Max()));
    }
    // Other kinds of control leave the text empty, and a change that does not alter what is shown
    // equals last_; neither is logged.
    if (shown.empty() || shown == last_) return;
    last_ = shown;
    backend_.controlLog.push_back(shown);
  }

 private:
  TTestBackend& backend_;
  TControl& control_;
  std::string last_;
};

std::unique_ptr<TControlPeer> TTestBackend::CreateControlPeer(TControl& control, TFormPeer&) {
  return std::make_unique<TTestControlPeer>(*this, control);
}

class TTestPeer : public TFormPeer {
 public:
  TTestPeer(TTestBackend& backend, TForm& form) : backend_(backend), form_(form) {}
  // Asks the form for its name, so the form must still be alive when its peer is destroyed.
  ~TTestPeer() override { backend_.log.push_back("destroy " + form_.Name()); }
  void Show(TWindowState state) override {
    // Both flags have to be set before the call to Activate below, which reads them and ignores a
    // hidden or minimized window.
    visible = true;
    minimized = state == wsMinimized;
    backend_.log.push_back(std::string("show ") + form_.Name() + " " + StateName(state));
    // Showing a window normally or maximized makes it the active one; minimized it stays inactive.
    if (!minimized) backend_.Activate(form_);
  }
  void Hide() override {
    visible = false;
    backend_.log.push_back("hide " + form_.Name());
  }
  bool Visible() const override { return visible; }
  void CaptionChanged() override {}
  void BoundsChanged() override {}
  void AppearanceChanged() override {}

  bool visible = false;
  bool minimized = false;

 private:
  TTestBackend& backend_;
  TForm& form_;
};

std::unique_ptr<TFormPeer> TTestBackend::CreatePeer(TForm& form) {
  return std::make_unique<TTestPeer>(*this, form);
}

void TTestBackend::Activate(TForm& form) {
  auto* peer = dynamic_cast<TTestPeer*>(form.Peer());
  if (peer == nullptr || !peer->visible || peer->minimized) return;
  // The application decides whether the form has newly become the active one; if not, nothing is
  // logged or fired. The log line comes before the event, so anything the form's handler logs
  // follows it.
  if (TApplicationAccess::FormActivated(form)) {
    log.push_back("activate " + form.Name());
    TApplicationAccess::FireActivate(form);
  }
}

TTestUi::TTestUi() : backend_(std::make_unique<TTestBackend>()) {
  // The application gets a plain pointer; ownership stays with backend_.
  TApplicationAccess::ResetWithBackend(backend_.get());
}

// The body runs before backend_ is released, so the application drops its pointer while the
// backend still exists.
TTestUi::~TTestUi() { TApplicationAccess::ResetWithBackend(nullptr); }

void TTestUi::SetExeName(const std::string& path) { backend_->exeName = path; }
void TTestUi::SetStartState(TWindowState state) { backend_->startState = state; }
void TTestUi::WhileRunning(std::function<void()> actions) { backend_->actions = std::move(actions); }

const std::vector<std::string>& TTestUi::Log() const { return backend_->log; }
const std::vector<TTestUi::TBox>& TTestUi::Boxes() const { return backend_->boxes; }

// Filters the recorded boxes by kind, keeping their order; captions are dropped, unlike in
// ErrorBoxes, which returns whole boxes.
std::vector<std::string> TTestUi::Messages() const {
  std::vector<std::string> out;
  for (const TBox& b : backend_->boxes) {
    if (b.Kind == TBox::Information) out.push_back(b.Text);
  }
  return out;
}

std::vector<TTestUi::TBox> TTestUi::ErrorBoxes() const {
  std::vector<TBox> out;
  for (const TBox& b : backend_->boxes) {
    if (b.Kind == TBox::Error) out.push_back(b);
  }
  return out;
}

std::vector<std::string> TTestUi::ControlLog() const { return backend_->controlLog; }

void TTestUi::Post(std::function<void()> action) { backend_->Post(std::move(action)); }

void TTestUi::SetOnWait(std::function<void(int ms)> handler) { backend_->onWait = std::move(handler); }

void TTestUi::SetOnBox(std::function<void(const TBox&)> handler) { backend_->onBox = std::move(handler); }

void TTestUi::Activate(TForm& form) { backend_->Activate(form); }

void TTestUi::SwitchAway() {
  // Another program takes the focus: the application keeps its focused form, so nothing is recorded.
}

void TTestUi::Restore(TForm& form) {
  auto* peer = dynamic_cast<TTestPeer*>(form.Peer());
  // A form without a peer or with a hidden window has nothing to restore, so not even a log line
  // is written.
  if (peer == nullptr || !peer->visible) return;
  // Cleared before Activate, which would otherwise refuse the window as minimized and no
  // activation event would fire.
  peer->minimized = false;
  backend_->log.push_back("restore " + form.Name());
  backend_->Activate(form);
}

void TTestUi::UserClose(TForm& form) {
  // The close button runs like any event handler.
  TApplicationAccess::RunHandler([&form] { form.Close(); });
}

// Either sign is enough: Quit reached the backend, or the application has set its own state.
bool TTestUi::Terminated() const { return backend_->quit || Application->Terminated(); }

}  // namespace ui::testing
