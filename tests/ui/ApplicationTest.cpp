// Tests of the application object on the test double: the run, the once-only activation, the error
// display, closing the main form and the exit code.
#include <gtest/gtest.h>

#include "platform/rtl/Exception.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/testing/TestUi.h"

namespace {

using Log = std::vector<std::string>;

// Runs the global Application against the TTestUi double and compares the double's log of window
// events, in exact order. TMainForm counts its activations and passes each to the test's
// onActivate, so a test's work happens inside Run. WhileRunning supplies what the user does once
// the loop is going. Run destroys the form before it returns, so what a test needs from it must be
// copied out earlier or, like the destroyed flag, live in the test itself.
class TMainForm : public TForm {
 public:
  explicit TMainForm(TComponent* AOwner) : TForm(AOwner) {
    SetName("Form1");
    SetCaption("Main");
    OnActivate = [this](TObject* Sender) {
      EXPECT_EQ(Sender, this);
      ++activations;
      if (onActivate) onActivate();
    };
  }
  ~TMainForm() override {
    if (destroyed != nullptr) *destroyed = true;
  }
  int activations = 0;
  std::function<void()> onActivate;
  bool* destroyed = nullptr;
};

class ApplicationTest : public ::testing::Test {
 protected:
  ui::testing::TTestUi ui;
  TMainForm* form = nullptr;
  int activations = 0;  // read inside the actions, while the form exists
};

TEST_F(ApplicationTest, SuccessfulRunShowsMessageThenClosesAndEndsWithExitCode) {
  ui.SetExeName("C:\\quarvel\\QuarvelUpdate.exe");
  Application->Initialize();
  Application->CreateForm(form);
  EXPECT_EQ(Application->MainForm(), form);
  bool destroyed = false;
  form->destroyed = &destroyed;
  form->onActivate = [this] {
    ShowMessage("U kunt nu de Quarvel weer normaal opstarten");
    form->Close();
    Application->SetExitCode(0);
  };
  const int code = Application->Run();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(destroyed);
  // The box title comes from the executable name: QuarvelUpdate.exe gives "Quarvelupdate", with
  // only the first letter in upper case.
  EXPECT_EQ(ui.Log(), (Log{"show Form1 normal", "activate Form1",
                           "information Quarvelupdate: U kunt nu de Quarvel weer normaal opstarten",
                           "terminate", "destroy Form1"}));  // terminated before the loop: it does not start
  EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST_F(ApplicationTest, FailedRunShowsErrorBoxAndActivatesOnlyOnce) {
  Application->CreateForm(form);
  // The exit code is set before the throw and must survive the error box: Run returns 1 below.
  form->onActivate = [] {
    Application->SetExitCode(1);
    throw rtl::Exception("Host not found");
  };
  ui.WhileRunning([this] {
    // Back from the error box, from another program, from a second error box: no second run.
    ui.Activate(*form);
    ui.SwitchAway();
    ui.Activate(*form);
    activations = form->activations;
    // An escaped exception is shown but does not end the program; only the close that follows
    // does.
    EXPECT_FALSE(ui.Terminated());
    ui.UserClose(*form);
  });
  EXPECT_EQ(Application->Run(), 1);
  EXPECT_EQ(activations, 1);
  ASSERT_EQ(ui.ErrorBoxes().size(), 1u);
  EXPECT_EQ(ui.ErrorBoxes()[0].Caption, "Testprogram");
  EXPECT_EQ(ui.ErrorBoxes()[0].Text, "Host not found.");
  // One activate entry, although Activate was called twice more in the loop.
  EXPECT_EQ(ui.Log(), (Log{"show Form1 normal", "activate Form1", "error Testprogram: Host not found.",
                           "terminate", "loop end", "destroy Form1"}));
}

TEST_F(ApplicationTest, ErrorBoxShowsEveryKindOfEscapingException) {
  struct Case {
    std::function<void()> raise;
    std::string shown;
  };
  // A full stop is added only where the text ends in neither a full stop nor a line break: "Stream
  // write error" gains one, "File not found\r\n" stays as it is. A thrown value that is no
  // exception object gets a fixed text.
  const Case cases[] = {
      {[] { throw rtl::Exception("Socket Error # 10061\r\nConnection refused."); },
       "Socket Error # 10061\r\nConnection refused."},
      {[] { throw rtl::Exception("File not found\r\n"); }, "File not found\r\n"},
      {[] { throw std::runtime_error("Stream write error"); }, "Stream write error."},
      {[] { throw 42; }, "Unknown exception."},
  };
  Application->CreateForm(form);
  size_t next = 0;
  // Captures next by reference. Activation happens once, so only case 0 is raised through Run; the
  // loop below raises the others.
  form->onActivate = [&] { cases[next].raise(); };
  Application->Run();
  for (next = 1; next < std::size(cases); ++next) {
    try {
      cases[next].raise();
    } catch (...) {
      // Takes no argument, so it has to be called inside the catch block, while the exception is
      // still the current one.
      Application->HandleException();
    }
  }
  ASSERT_EQ(ui.ErrorBoxes().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(ui.ErrorBoxes()[i].Text, cases[i].shown) << i;
}

TEST_F(ApplicationTest, MinimizedStartActivatesOnlyWhenRestored) {
  ui.SetStartState(wsMinimized);
  Application->CreateForm(form);
  ui.WhileRunning([this] {
    ui.Activate(*form);  // a minimized window cannot become the active one
    EXPECT_EQ(form->activations, 0);
    ui.Restore(*form);
    ui.Activate(*form);
    activations = form->activations;
  });
  Application->Run();
  EXPECT_EQ(activations, 1);
  // No terminate entry here: nothing closes the form, and the double's loop ends by itself after
  // the actions.
  EXPECT_EQ(ui.Log(),
            (Log{"show Form1 minimized", "restore Form1", "activate Form1", "loop end", "destroy Form1"}));
}

TEST_F(ApplicationTest, MaximizedStartActivatesAtOnce) {
  ui.SetStartState(wsMaximized);
  Application->CreateForm(form);
  Application->Run();
  EXPECT_EQ(ui.Log(), (Log{"show Form1 maximized", "activate Form1", "loop end", "destroy Form1"}));
}

TEST_F(ApplicationTest, BoxesOpenWhileTheHandlerWaits) {
  // The handler goes on only after the box has been closed.
  Application->CreateForm(form);
  std::vector<std::string> order;
  // The hook records the box while ShowMessage is still running, so "after" can only follow it if
  // the call blocks.
  ui.SetOnBox([&](const ui::testing::TTestUi::TBox& box) { order.push_back("box " + box.Text); });
  form->onActivate = [&] {
    ShowMessage("one");
    order.push_back("after");
  };
  Application->Run();
  EXPECT_EQ(order, (std::vector<std::string>{"box one", "after"}));
}

TEST_F(ApplicationTest, FailingFormConstructorLeavesNoForm) {
  // The TForm part is already built with its owner when this constructor throws, so its
  // destruction must also take it off the owner's component list, which is checked below.
  struct TBrokenForm : TForm {
    explicit TBrokenForm(TComponent* AOwner) : TForm(AOwner) {
      throw rtl::Exception("Stored setting broken");
    }
  };
  TBrokenForm* broken = reinterpret_cast<TBrokenForm*>(this);  // any non-null value
  EXPECT_THROW(Application->CreateForm(broken), rtl::Exception);
  // The pointer started non-null, so null here shows that CreateForm reset it.
  EXPECT_EQ(broken, nullptr);
  EXPECT_EQ(Application->MainForm(), nullptr);
  EXPECT_TRUE(Application->Components().empty());
  EXPECT_EQ(Application->Run(), 0);  // nothing to run
  EXPECT_EQ(ui.Log(), Log{});
}

TEST_F(ApplicationTest, TitleFollowsTheExecutableName) {
  // The directory and both suffixes go, and the rest is recased: UPDATE.x86.exe gives "Update".
  ui.SetExeName("C:\\Program Files\\Quarvel\\UPDATE.x86.exe");
  EXPECT_EQ(Application->Title(), "Update");
}

}  // namespace
