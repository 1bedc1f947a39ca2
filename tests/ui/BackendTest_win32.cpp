// Tests of the Win32 backend: the real message loop, activation once across modal boxes and other
// windows, exceptions caught by the loop, closing the main form ends Run; sizes drawn at the DPI of a
// per-monitor aware program.
//
// Under Wine on an X server without a window manager, Wine waits about 2 s for one each time a window is
// hidden, so this test takes some 9 s there; in a Wine virtual desktop (or with a window manager) it
// takes about 1 s.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Exception.h"
#include "platform/rtl/WideText_win32.h"
#include "platform/ui/Application.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Controls.h"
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

// A handler that waits with ProcessMessagesFor keeps the messages flowing (a timer ticks meanwhile),
// waits as long as asked, and returns early once the user closed the main window.
int waitTicks = 0;
void CALLBACK CountTick(HWND, UINT, UINT_PTR, DWORD) { ++waitTicks; }
void CALLBACK CloseProbe(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  PostMessageA(ProbeWindow(), WM_CLOSE, 0, 0);  // the close button
}

TEST(Win32BackendTest, WaitInAHandlerProcessesMessagesAndEndsWhenTheWindowCloses) {
  // The run of an earlier test in this process ended on its flag, with its WM_QUIT still queued.
  for (MSG stale; PeekMessageA(&stale, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);) {
  }
  ui::TApplicationAccess::ResetWithBackend(nullptr);
  TProbeForm* form = nullptr;
  Application->CreateForm(form);
  form->SetCaption("Probe");
  using Clock = std::chrono::steady_clock;
  Clock::duration fullWait{}, cutWait{};
  bool terminated = false;
  form->OnActivate = [&](TObject*) {
    const UINT_PTR ticker = SetTimer(nullptr, 0, 10, &CountTick);
    Clock::time_point start = Clock::now();
    Application->ProcessMessagesFor(300);
    fullWait = Clock::now() - start;
    KillTimer(nullptr, ticker);
    SetTimer(nullptr, 0, 50, &CloseProbe);
    start = Clock::now();
    Application->ProcessMessagesFor(60000);
    cutWait = Clock::now() - start;
    terminated = Application->Terminated();
  };
  EXPECT_EQ(Application->Run(), 0);
  EXPECT_GE(waitTicks, 1);
  EXPECT_GE(fullWait, std::chrono::milliseconds(300));
  EXPECT_LT(fullWait, std::chrono::seconds(20));
  EXPECT_TRUE(terminated);
  EXPECT_LT(cutWait, std::chrono::seconds(30));
}

// Captions are UTF-8 inside the program and reach the window system intact, whatever the ANSI code page:
// read back through the wide API, the window's caption and the box's caption and text are the same text.
std::string WindowText(HWND hwnd) {
  wchar_t text[256] = {};
  GetWindowTextW(hwnd, text, 256);
  return rtl::Narrow(text);
}

std::string shownBoxCaption;
std::string shownBoxText;
void CALLBACK ReadAndCloseBox(HWND, UINT, UINT_PTR id, DWORD) {
  const HWND box = OpenBox();
  if (box == nullptr) return;
  KillTimer(nullptr, id);
  shownBoxCaption = WindowText(box);
  EnumChildWindows(
      box,
      [](HWND child, LPARAM) -> BOOL {
        wchar_t name[32] = {};
        GetClassNameW(child, name, 32);
        if (std::wstring(name) == L"Static" && !WindowText(child).empty()) shownBoxText = WindowText(child);
        return TRUE;
      },
      0);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
}

TEST(Win32BackendTest, NonAsciiCaptionsAndTextsShowExactly) {
  for (MSG stale; PeekMessageW(&stale, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);) {
  }
  ui::TApplicationAccess::ResetWithBackend(nullptr);
  // Latin-1 letters, and characters of no Western code page (two- and three-byte UTF-8).
  const std::string caption = "Quarvel Ünïcødé ✓ К更";
  const std::string text = "Bijgewerkt: “rûnquarvel” €";
  TProbeForm* form = nullptr;
  Application->CreateForm(form);
  form->SetCaption(caption);
  std::string shownCaption;
  bool foundByCaption = false;
  form->OnActivate = [&](TObject*) {
    const HWND hwnd = FindWindowW(L"TProbeForm", rtl::Widen(caption).c_str());
    foundByCaption = hwnd != nullptr;
    shownCaption = WindowText(hwnd);
    SetTimer(nullptr, 0, 20, &ReadAndCloseBox);
    ShowMessage(text);
    form->Close();
  };
  EXPECT_EQ(Application->Run(), 0);
  EXPECT_TRUE(foundByCaption);
  EXPECT_EQ(shownCaption, caption);
  EXPECT_EQ(shownBoxCaption, Application->Title());
  EXPECT_EQ(shownBoxText, text);
}

// The form's controls are child windows showing their values: a static text and a common-controls
// progress bar (PBS_MARQUEE when busy); a wait for work on another thread ends at that thread's Wake,
// long before its bound.
TEST(Win32BackendTest, ControlsShowTheirValuesAndAWaitEndsAtAnotherThreadsWake) {
  for (MSG stale; PeekMessageW(&stale, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);) {
  }
  ui::TApplicationAccess::ResetWithBackend(nullptr);
  TProbeForm* form = nullptr;
  Application->CreateForm(form);
  form->SetCaption("Probe");
  auto* label = new TLabel(form);
  label->SetBounds(8, 6, 300, 16);
  label->SetCaption("Downloaden… 3,2 van 7,5 MB");
  auto* bar = new TProgressBar(form);
  bar->SetBounds(8, 26, 300, 14);
  bar->SetPosition(42);
  std::string labelText;
  LRESULT position = -1, maximum = -1;
  bool busy = false;
  std::chrono::steady_clock::duration wakeWait{};
  form->OnActivate = [&](TObject*) {
    const HWND window = ProbeWindow();
    const HWND shownLabel = FindWindowExW(window, nullptr, L"Static", nullptr);
    const HWND shownBar = FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr);
    labelText = WindowText(shownLabel);
    position = SendMessageW(shownBar, PBM_GETPOS, 0, 0);
    maximum = SendMessageW(shownBar, PBM_GETRANGE, FALSE, 0);
    bar->SetStyle(pbstMarquee);
    busy = (GetWindowLongW(shownBar, GWL_STYLE) & PBS_MARQUEE) != 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([] { Application->Wake(); });
    Application->ProcessMessagesUntilWoken(60000);
    wakeWait = std::chrono::steady_clock::now() - start;
    worker.join();
    form->Close();
  };
  EXPECT_EQ(Application->Run(), 0);
  EXPECT_EQ(labelText, "Downloaden… 3,2 van 7,5 MB");
  EXPECT_EQ(position, 42);
  EXPECT_EQ(maximum, 100);
  EXPECT_TRUE(busy);
  EXPECT_LT(wakeWait, std::chrono::seconds(30));
}

// ---- Per-monitor DPI ----
// The programs are per-monitor DPI aware through their manifest, and so is this test program. The
// measuring runs in a child process, because a process takes its DPI setting when it starts: under Wine
// the parent sets 144 (150 %) in the test prefix first (on Windows the child runs at the machine's DPI).

constexpr char kDpiChildVariable[] = "QUARVEL_DPI_CHILD_RESULT";

bool UnderWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

// What the child measured: the window's DPI, its client size and its font's height.
struct TDpiMeasure {
  int dpi = 0;
  int clientWidth = 0;
  int clientHeight = 0;
  int fontHeight = 0;
};

// The process's DPI awareness as the manifest made it: 2 is per-monitor (version 1 or 2).
int ProcessDpiAwareness() {
  using GetContext = HANDLE(WINAPI*)();
  using AwarenessOf = int(WINAPI*)(HANDLE);
  const HMODULE user32 = GetModuleHandleA("user32.dll");
  const auto getContext = reinterpret_cast<GetContext>(
      reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
  const auto awarenessOf = reinterpret_cast<AwarenessOf>(
      reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
  return getContext != nullptr && awarenessOf != nullptr ? awarenessOf(getContext()) : -1;
}

UINT DpiOfWindow(HWND hwnd) {
  using GetDpi = UINT(WINAPI*)(HWND);
  const auto getDpi = reinterpret_cast<GetDpi>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
  return getDpi != nullptr ? getDpi(hwnd) : 0;
}

// The child's part: a form stored at 96 pixels per inch, measured once shown.
TEST(Win32BackendDpiChild, MeasureStoredSizes) {
  const char* resultPath = std::getenv(kDpiChildVariable);
  if (resultPath == nullptr) GTEST_SKIP() << "the child process of DrawsStoredSizesAtTheWindowsDpi";
  // The test program carries the programs' manifest.
  ASSERT_EQ(ProcessDpiAwareness(), 2);
  TProbeForm* form = nullptr;
  Application->CreateForm(form);
  form->SetCaption("DpiProbe");
  form->SetPosition(poDesigned);
  form->SetLeft(100);
  form->SetTop(100);
  form->SetPixelsPerInch(96);
  form->SetClientWidth(372);
  form->SetClientHeight(20);
  TFont font;
  font.Assign(*form->Font());
  font.SetHeight(-11);
  form->SetFont(font);
  form->OnActivate = [&](TObject*) {
    const HWND hwnd = FindWindowA("TProbeForm", "DpiProbe");
    RECT client{};
    GetClientRect(hwnd, &client);
    LOGFONTA logFont{};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(hwnd, WM_GETFONT, 0, 0)), sizeof logFont, &logFont);
    std::ofstream(resultPath) << DpiOfWindow(hwnd) << ' ' << client.right << ' ' << client.bottom << ' '
                              << logFont.lfHeight << '\n';
    form->Close();
  };
  Application->Run();
}

// Runs the child with the DPI setting of the test (Wine), and returns what it measured.
TDpiMeasure MeasureInChild() {
  TDpiMeasure measure;
  char exe[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  char tempDir[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tempDir);
  const std::string resultPath =
      std::string(tempDir) + "quarvel-dpi-" + std::to_string(GetCurrentProcessId());
  std::remove(resultPath.c_str());

  HKEY desktop = nullptr;
  DWORD oldDpi = 0;
  bool hadDpi = false;
  if (UnderWine()) {
    RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                    &desktop, nullptr);
    DWORD size = sizeof oldDpi;
    hadDpi = RegQueryValueExA(desktop, "LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&oldDpi),
                              &size) == ERROR_SUCCESS;
    const DWORD dpi = 144;
    RegSetValueExA(desktop, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
  }
  SetEnvironmentVariableA(kDpiChildVariable, resultPath.c_str());
  std::string commandLine =
      std::string("\"") + exe + "\" --gtest_filter=Win32BackendDpiChild.MeasureStoredSizes";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(exe, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                      &startup, &process);
  SetEnvironmentVariableA(kDpiChildVariable, nullptr);
  if (started) {
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  if (desktop != nullptr) {
    if (hadDpi) {
      RegSetValueExA(desktop, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&oldDpi),
                     sizeof oldDpi);
    } else {
      RegDeleteValueA(desktop, "LogPixels");
    }
    RegCloseKey(desktop);
  }
  std::ifstream(resultPath) >> measure.dpi >> measure.clientWidth >> measure.clientHeight >>
      measure.fontHeight;
  std::remove(resultPath.c_str());
  return measure;
}

TEST(Win32BackendTest, DrawsStoredSizesAtTheWindowsDpi) {
  const TDpiMeasure measure = MeasureInChild();
  ASSERT_GT(measure.dpi, 0) << "the child measured nothing";
  if (UnderWine()) {
    EXPECT_EQ(measure.dpi, 144);
  }
  EXPECT_EQ(measure.clientWidth, MulDiv(372, measure.dpi, 96));
  EXPECT_EQ(measure.clientHeight, MulDiv(20, measure.dpi, 96));
  EXPECT_EQ(measure.fontHeight, MulDiv(-11, measure.dpi, 96));
}

}  // namespace
