// Tests of the Qt backend on Qt's offscreen platform: the real run loop, activation once across modal
// boxes and other windows, exceptions caught by the loop, closing the main form ends Run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/rtl/Exception.h"
#include "platform/ui/Application.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"

namespace {

// Counts the times the window system activated the window titled "Probe".
class TActivationCounter : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::WindowActivate && widget != nullptr && widget->isWindow() &&
        widget->windowTitle() == "Probe") {
      ++count;
    }
    return false;
  }
};

QWidget* ProbeWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == "Probe") return w;
  }
  return nullptr;
}

class TProbeForm : public TForm {
 public:
  explicit TProbeForm(TComponent* AOwner) : TForm(AOwner) { SetName("Form1"); }
};

TEST(QtBackendTest, ActivatesOnceThroughBoxesAndWindowSwitchesThenCloseEndsRun) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("QUARVEL_START_STATE");
  TProbeForm* form = nullptr;
  Application->CreateForm(form);
  form->SetCaption("Probe");
  int activations = 0;
  form->OnActivate = [&](TObject*) {
    ++activations;
    if (activations > 1) return;
    Application->SetExitCode(7);
    ShowMessage("first");
    throw rtl::Exception("second");  // the loop shows it and goes on
  };
  TActivationCounter counter;
  QApplication::instance()->installEventFilter(&counter);

  // The user, polled every 20 ms (also inside the boxes' own loops); each step waits until the previous
  // one has happened: "OK" on the message, "OK" on the error box, switch to another window of the
  // program and back, close the main window.
  int step = 0;
  std::vector<std::string> boxes;
  std::unique_ptr<QWidget> other;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (std::chrono::steady_clock::now() > deadline) {
      user.stop();
      if (box != nullptr) box->close();
      form->Close();
      return;
    }
    switch (step) {
      case 0:
      case 1:
        if (box != nullptr) {
          boxes.push_back(box->windowTitle().toStdString());
          box->close();
          ++step;
        }
        return;
      case 2:
        // (The offscreen platform does not give the focus back when a box closes; window managers do.)
        if (box == nullptr) {
          other = std::make_unique<QWidget>();
          other->show();
          other->activateWindow();
          ++step;
        }
        return;
      case 3:
        if (QApplication::activeWindow() == other.get()) {
          ProbeWindow()->activateWindow();
          ++step;
        }
        return;
      case 4:
        if (QApplication::activeWindow() == ProbeWindow()) {
          user.stop();
          other.reset();
          form->Close();
          ++step;
        }
        return;
      default:
        return;
    }
  });
  user.start(20);

  const std::string title = Application->Title();
  EXPECT_EQ(Application->Run(), 7);
  EXPECT_EQ(step, 5);  // every step happened
  EXPECT_EQ(activations, 1);
  EXPECT_GE(counter.count, 2);  // activated again after the boxes and after the other window
  EXPECT_EQ(boxes, (std::vector<std::string>{title, title}));
  EXPECT_EQ(Application->MainForm(), nullptr);  // destroyed when the loop ended
}

// A handler that waits with ProcessMessagesFor keeps the messages flowing (a timer ticks meanwhile),
// waits as long as asked, and returns early once the user closed the main window.
TEST(QtBackendTest, WaitInAHandlerProcessesMessagesAndEndsWhenTheWindowCloses) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("QUARVEL_START_STATE");
  ui::TApplicationAccess::ResetWithBackend(nullptr);
  TProbeForm* form = nullptr;
  Application->CreateForm(form);
  form->SetCaption("Probe");
  using Clock = std::chrono::steady_clock;
  int ticks = 0;
  Clock::duration fullWait{}, cutWait{};
  bool terminated = false;
  form->OnActivate = [&](TObject*) {
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    Clock::time_point start = Clock::now();
    Application->ProcessMessagesFor(300);
    fullWait = Clock::now() - start;
    ticker.stop();
    QTimer::singleShot(50, [&] { ProbeWindow()->close(); });  // the close button
    start = Clock::now();
    Application->ProcessMessagesFor(60000);
    cutWait = Clock::now() - start;
    terminated = Application->Terminated();
  };
  EXPECT_EQ(Application->Run(), 0);
  EXPECT_GE(ticks, 1);
  EXPECT_GE(fullWait, std::chrono::milliseconds(300));
  EXPECT_LT(fullWait, std::chrono::seconds(20));
  EXPECT_TRUE(terminated);
  EXPECT_LT(cutWait, std::chrono::seconds(30));
}

// The form's controls are child widgets showing their values (a busy bar is Qt's 0-to-0 range), and a
// wait for work on another thread ends at that thread's Wake, long before its bound.
TEST(QtBackendTest, ControlsShowTheirValuesAndAWaitEndsAtAnotherThreadsWake) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("QUARVEL_START_STATE");
  ui::TApplicationAccess::ResetWithBackend(nullptr);
  TProbeForm* form = nullptr;
  Application->CreateForm(form);
  form->SetCaption("Probe");
  auto* label = new TLabel(form);
  label->SetBounds(8, 6, 300, 16);
  label->SetCaption("Downloaden\u2026 3,2 van 7,5 MB");
  auto* bar = new TProgressBar(form);
  bar->SetBounds(8, 26, 300, 14);
  bar->SetPosition(42);
  QString labelText;
  int value = -1, maximum = -1, busyMaximum = -1;
  std::chrono::steady_clock::duration wakeWait{};
  form->OnActivate = [&](TObject*) {
    QWidget* window = ProbeWindow();
    const auto labels = window != nullptr ? window->findChildren<QLabel*>() : QList<QLabel*>();
    const auto bars = window != nullptr ? window->findChildren<QProgressBar*>() : QList<QProgressBar*>();
    if (labels.size() != 1 || bars.size() != 1) {
      ADD_FAILURE() << labels.size() << " labels and " << bars.size() << " bars on the window";
      form->Close();
      return;
    }
    labelText = labels[0]->text();
    value = bars[0]->value();
    maximum = bars[0]->maximum();
    bar->SetStyle(pbstMarquee);
    busyMaximum = bars[0]->maximum();
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([] { Application->Wake(); });
    Application->ProcessMessagesUntilWoken(60000);
    wakeWait = std::chrono::steady_clock::now() - start;
    worker.join();
    form->Close();
  };
  EXPECT_EQ(Application->Run(), 0);
  EXPECT_EQ(labelText.toStdString(), "Downloaden\u2026 3,2 van 7,5 MB");
  EXPECT_EQ(value, 42);
  EXPECT_EQ(maximum, 100);
  EXPECT_EQ(busyMaximum, 0);
  EXPECT_LT(wakeWait, std::chrono::seconds(30));
}

}  // namespace
