// Test double of the window system: runs the application without a display, records what the program
// shows and lets a test act as the user (activate, switch programs, restore, close).
//
//   TTestUi ui;                                   // fresh Application state, this double installed
//   ui.WhileRunning([&] { ui.UserClose(*Application->MainForm()); });
//   Application->CreateForm(Form1);
//   int code = Application->Run();                // shows + activates the main form, runs the actions
//   EXPECT_EQ(ui.Log(), (std::vector<std::string>{"show Form1 normal", "activate Form1", ...}));
//
// Run() shows the main form in StartState(); unless minimized its window becomes the active window, so
// its activation event fires. Then the "loop" runs the WhileRunning actions (if any) and ends, whether or
// not the program terminated (Terminated() tells); then Run destroys the forms as usual. Boxes close at
// once, as if the user pressed "OK" (SetOnBox's handler runs while a box is "open"). A wait for work on
// another thread (TApplication::ProcessMessagesUntilWoken) really waits, for the wake or the time asked,
// and runs the actions posted meanwhile (Post) as the messages of that wait.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/Forms.h"

namespace ui::testing {

class TTestBackend;

class TTestUi {
 public:
  struct TBox {
    enum TKind { Information, Error };
    TKind Kind = Information;
    std::string Caption;
    std::string Text;
  };

  TTestUi();
  ~TTestUi();
  TTestUi(const TTestUi&) = delete;
  TTestUi& operator=(const TTestUi&) = delete;

  // Set-up (before Run).
  void SetExeName(const std::string& path);  // default "C:\Program Files\Test\TestProgram.exe"
  void SetStartState(TWindowState state);    // default wsNormal
  void WhileRunning(std::function<void()> actions);

  // What the program did, in order:
  //   "show <form name> normal|minimized|maximized", "restore <form>", "hide <form>",
  //   "activate <form>" (the event fired), "information <caption>: <text>", "error <caption>: <text>",
  //   "terminate", "loop end", "destroy <form>", "wait <ms> ms"
  const std::vector<std::string>& Log() const;
  const std::vector<TBox>& Boxes() const;
  std::vector<std::string> Messages() const;  // texts of the information messages
  std::vector<TBox> ErrorBoxes() const;
  // Called while a box is open, i.e. before the program goes on.
  void SetOnBox(std::function<void(const TBox& box)> handler);
  // Called when the program waits while processing messages (TApplication::ProcessMessagesFor), which
  // returns at once here.
  void SetOnWait(std::function<void(int ms)> handler);

  // What the forms' controls showed, one entry per change of what is shown, in order:
  //   "<control name> text <caption>" (TLabel), "<control name> <position>/<max>" or
  //   "<control name> marquee" (TProgressBar). Read it on the application's thread or after Run.
  std::vector<std::string> ControlLog() const;
  // Thread-safe: runs `action` on the application's thread during its next wait for work
  // (ProcessMessagesUntilWoken), as a message posted from another thread would run.
  void Post(std::function<void()> action);

  // The user's actions.
  void Activate(TForm& form);   // clicks the window / switches to it from another program
  void SwitchAway();            // another program takes the focus (the application keeps its focused form)
  void Restore(TForm& form);    // restores a minimized window, which activates it
  void UserClose(TForm& form);  // the window's close button
  bool Terminated() const;      // whether the program asked to terminate

 private:
  std::unique_ptr<TTestBackend> backend_;
};

}  // namespace ui::testing
