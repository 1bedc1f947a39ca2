// Tests of the Win32 backend: the real message loop, activation once across modal boxes and other
// windows, exceptions caught by the loop, closing the main form ends Run.
//
// Under Wine on an X server without a window manager, Wine waits about 2 s for one each time a window is
// hidden, so this test takes some 9 s there; in a Wine virtual desktop (or with a window manager) it
// takes about 1 s.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/Exception.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace {

// The user's side of the test, driven by a thread timer (which also runs inside the boxes' own loops).
// Timer procedures take no context, so the state lives here.
struct TUser {
  int step = 0;
  std::vector<std::string> boxes;
  HWND other = nullptr;
  int windowActivations = 0;
  std::chrono::steady_clock::time_point deadline;
} user;
HHOOK activationHook = nullptr;

HWND ProbeWindow() { return FindWindowA("TProbeForm", "Probe"); }

HWND OpenBox() {
  HWND box = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM result) -> BOOL {
        char name[32] = {};
        GetClassNameA(hwnd, name, sizeof name);
        if (std::strcmp(name, "#32770") != 0 || !IsWindowVisible(hwnd)) return TRUE;
        *reinterpret_cast<HWND*>(result) = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&box));
  return box;
}

// Each step waits until what the previous one did has happened: press "OK" on the message, press "OK"
// on the error box, switch to another window of the program, switch back, close the main window.
void CALLBACK UserStep(HWND, UINT, UINT_PTR id, DWORD) {
  if (std::chrono::steady_clock::now() > user.deadline) {
    KillTimer(nullptr, id);
    if (HWND box = OpenBox()) PostMessageA(box, WM_COMMAND, IDOK, 0);
    PostMessageA(ProbeWindow(), WM_CLOSE, 0, 0);
    return;
  }
  const HWND probe = ProbeWindow();
  switch (user.step) {
    case 0:
    case 1:
      if (HWND box = OpenBox()) {
        char title[256] = {};
        GetWindowTextA(box, title, sizeof title);
        user.boxes.emplace_back(title);
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        ++user.step;
      }
      return;
    case 2:
      if (OpenBox() == nullptr && GetActiveWindow() == probe) {
        user.other = CreateWindowExA(0, "STATIC", "Other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100,
                                     nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        SetActiveWindow(user.other);
        ++user.step;
      }
      return;
    case 3:
      if (GetActiveWindow() == user.other) {
        SetActiveWindow(probe);
        ++user.step;
      }
      return;
    case 4:
      if (GetActiveWindow() == probe) {
        KillTimer(nullptr, id);
        DestroyWindow(user.other);
        PostMessageA(probe, WM_CLOSE, 0, 0);  // the close button
        ++user.step;
      }
      return;
    default:
      return;
  }
}

// Counts the activations of the probe form's window, whatever the form makes of them.
LRESULT CALLBACK CountActivations(int code, WPARAM wParam, LPARAM lParam) {
  const auto* msg = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && msg->message == WM_ACTIVATE && LOWORD(msg->wParam) != WA_INACTIVE &&
      msg->hwnd == ProbeWindow()) {
    ++user.windowActivations;
  }
  return CallNextHookEx(activationHook, code, wParam, lParam);
}

class TProbeForm : public TForm {
 public:
  explicit TProbeForm(TComponent* AOwner) : TForm(AOwner) { SetName("Form1"); }
  std::string ClassName() const override { return "TProbeForm"; }
};

TEST(Win32BackendTest, ActivatesOnceThroughBoxesAndWindowSwitchesThenCloseEndsRun) {
  TProbeForm* form = nullptr;
  Application->CreateForm(form);
  form->SetCaption("Probe");
  int activations = 0;
  form->OnActivate = [&](TObject*) {
    ++activations;
    if (activations > 1) return;
    Application->SetExitCode(7);
    ShowMessage("first");
    throw rtl::Exception("second");  // the window procedure shows it and the loop goes on
  };
  activationHook = SetWindowsHookExA(WH_CALLWNDPROC, &CountActivations, nullptr, GetCurrentThreadId());
  user.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  SetTimer(nullptr, 0, 20, &UserStep);
  const std::string title = Application->Title();
  EXPECT_EQ(Application->Run(), 7);
  UnhookWindowsHookEx(activationHook);
  EXPECT_EQ(user.step, 5);  // every step happened
  EXPECT_EQ(activations, 1);
  EXPECT_GE(user.windowActivations, 2);  // activated again after the boxes and after the other window
  EXPECT_EQ(user.boxes, (std::vector<std::string>{title, title}));
  EXPECT_EQ(Application->MainForm(), nullptr);
  EXPECT_EQ(ProbeWindow(), nullptr);  // the window is gone with its form
}

}  // namespace
