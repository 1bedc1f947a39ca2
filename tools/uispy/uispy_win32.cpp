// uispy: looks at the windows of the desktop session from outside the programs that own them, and acts
// on them as a user would. End-to-end tests run it under the same Wine session as the program under test.
//
//   uispy list [--all]                       every visible top-level window (--all: hidden ones too)
//   uispy wait CAPTION [TIMEOUT_MS]          waits until a visible window has this caption, prints it
//   uispy gone CAPTION [TIMEOUT_MS]          waits until no visible window has this caption
//   uispy press TEXT [CAPTION] [TIMEOUT_MS]  clicks the button TEXT ("OK"; '&' ignored) of a visible window
//                                            (with that caption), waiting for it to appear
//   uispy close CAPTION                      the close button of the window (WM_SYSCOMMAND SC_CLOSE)
//   uispy restore CAPTION                    restores a minimized window and brings it to the front
//   uispy activate CAPTION                   brings the window to the front
//   uispy answers CAPTION COUNT              sends the window WM_NULL COUNT times, 100 ms apart, each
//                                            answer awaited at most 1000 ms (SMTO_ABORTIFHUNG); prints
//                                            "answered N of COUNT, slowest M ms"; fails unless all answered
//
// Texts are read with the wide API and printed as UTF-8; CAPTION and TEXT arguments are taken as UTF-8
// from the wide command line.
//
// Output, one line per window and one indented line per child control, texts in double quotes with
// \\ \" \r \n \t and \xHH escapes:
//   window 0x00020050 pid=32 class="#32770" caption="Quarvelupdate" state=normal enabled=1
//   rect=412,300,612,410
//     child 0x00020052 class="Static" id=65535 text="U kunt nu de Quarvel weer normaal opstarten"
//     child 0x00020054 class="Button" id=2 text="OK"
//     child 0x00020056 class="Static" id=1088 text="" icon=stop
//     child 0x00020058 class="msctls_progress32" id=0 text="" progress=42/100
// "progress=" is a progress bar's position and maximum, or "marquee" for one that shows activity only.
// "icon=" names the system icon a static control shows (stop, question, warning, information) or says
// "yes" for another picture. Captions are compared exactly. Default time-out 10000 ms. Exit code 0 on
// success, 1 when the window or button was not found in time, 2 for a usage error.
#include <windows.h>
// After windows.h.
#include <commctrl.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/WideText_win32.h"

namespace {

constexpr UINT kMessageTimeoutMs = 2000;

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", b);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// WM_GETTEXT works across processes (GetWindowText does not for controls of another program); a hung
// program must not hang the tool.
std::string TextOf(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &length))
    return "";
  std::vector<wchar_t> buffer(length + 1);
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                           SMTO_ABORTIFHUNG, kMessageTimeoutMs, &copied)) {
    return "";
  }
  return rtl::Narrow(std::wstring_view(buffer.data(), copied < buffer.size() ? copied : buffer.size() - 1));
}

std::string ClassOf(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return rtl::Narrow(name);
}

// The 32 x 32 pixels of `icon` drawn on `background`, as 0x00RRGGBB values.
std::vector<COLORREF> Render(HICON icon, COLORREF background) {
  const int n = 32;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, n, n);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT r{0, 0, n, n};
  HBRUSH brush = CreateSolidBrush(background);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  DrawIconEx(dc, 0, 0, icon, n, n, 0, nullptr, DI_NORMAL);
  std::vector<COLORREF> pixels;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) pixels.push_back(GetPixel(dc, x, y));
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return pixels;
}

// The 32 x 32 pixels on the screen at the control's top-left corner.
std::vector<COLORREF> Capture(HWND control) {
  POINT origin{0, 0};
  ClientToScreen(control, &origin);
  HDC screen = GetDC(nullptr);
  std::vector<COLORREF> pixels;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) pixels.push_back(GetPixel(screen, origin.x + x, origin.y + y));
  }
  ReleaseDC(nullptr, screen);
  return pixels;
}

// Which system icon a static control shows. Icon handles belong to the program that loaded them, so the
// pixels on the screen are compared with each system icon as this program draws it (its opaque pixels
// only, found by drawing it on black and on white).
std::string IconName(HWND control) {
  if ((GetWindowLongW(control, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) return "";
  DWORD_PTR icon = 0;
  if (!SendMessageTimeoutW(control, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &icon) ||
      icon == 0) {
    return "";
  }
  struct Known {
    LPCSTR id;
    const char* name;
  };
  const Known known[] = {{reinterpret_cast<LPCSTR>(IDI_HAND), "stop"},
                         {reinterpret_cast<LPCSTR>(IDI_QUESTION), "question"},
                         {reinterpret_cast<LPCSTR>(IDI_EXCLAMATION), "warning"},
                         {reinterpret_cast<LPCSTR>(IDI_ASTERISK), "information"}};
  const std::vector<COLORREF> shown = Capture(control);
  for (const Known& k : known) {
    HICON system = LoadIconA(nullptr, k.id);
    if (reinterpret_cast<DWORD_PTR>(system) == icon) return k.name;
    const std::vector<COLORREF> onBlack = Render(system, RGB(0, 0, 0));
    const std::vector<COLORREF> onWhite = Render(system, RGB(255, 255, 255));
    size_t opaque = 0;
    size_t same = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
      if (onBlack[i] != onWhite[i]) continue;
      ++opaque;
      if (onBlack[i] == shown[i]) ++same;
    }
    if (opaque > 0 && same * 100 >= opaque * 95) return k.name;
  }
  return "yes";
}

// A progress bar's " progress=POS/MAX" or " progress=marquee"; "" for other controls.
std::string ProgressOf(HWND control) {
  if (ClassOf(control) != "msctls_progress32") return "";
  if (GetWindowLongW(control, GWL_STYLE) & PBS_MARQUEE) return " progress=marquee";
  DWORD_PTR position = 0;
  DWORD_PTR maximum = 0;
  if (!SendMessageTimeoutW(control, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &position) ||
      !SendMessageTimeoutW(control, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &maximum)) {
    return " progress=?";
  }
  return " progress=" + std::to_string(static_cast<int>(position)) + "/" +
         std::to_string(static_cast<int>(maximum));
}

std::string StateOf(HWND hwnd) {
  if (IsIconic(hwnd)) return "minimized";
  if (IsZoomed(hwnd)) return "maximized";
  return "normal";
}

std::vector<HWND> TopLevelWindows(bool all) {
  std::vector<HWND> windows;
  struct Ctx {
    std::vector<HWND>* out;
    bool all;
  } ctx{&windows, all};
  EnumWindows(
      [](HWND hwnd, LPARAM lParam) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(lParam);
        if (c->all || IsWindowVisible(hwnd)) c->out->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ctx));
  return windows;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  EnumChildWindows(
      parent,
      [](HWND hwnd, LPARAM lParam) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

void Print(HWND hwnd, bool all) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  RECT r{};
  GetWindowRect(hwnd, &r);
  std::printf("window 0x%08llX pid=%lu class=%s caption=%s state=%s enabled=%d rect=%ld,%ld,%ld,%ld\n",
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)),
              static_cast<unsigned long>(pid), Quote(ClassOf(hwnd)).c_str(), Quote(TextOf(hwnd)).c_str(),
              StateOf(hwnd).c_str(), IsWindowEnabled(hwnd) ? 1 : 0, r.left, r.top, r.right, r.bottom);
  for (HWND child : Children(hwnd)) {
    if (!all && !IsWindowVisible(child)) continue;
    const std::string icon = IconName(child);
    std::printf("  child 0x%08llX class=%s id=%d text=%s%s%s%s\n",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(child)),
                Quote(ClassOf(child)).c_str(), GetDlgCtrlID(child), Quote(TextOf(child)).c_str(),
                icon.empty() ? "" : " icon=", icon.c_str(), ProgressOf(child).c_str());
  }
  std::fflush(stdout);
}

std::vector<HWND> WindowsWithCaption(const std::string& caption) {
  std::vector<HWND> found;
  for (HWND hwnd : TopLevelWindows(false)) {
    if (TextOf(hwnd) == caption) found.push_back(hwnd);
  }
  return found;
}

std::string WithoutAmpersands(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&' && i + 1 < s.size() && s[i + 1] != '&') continue;
    out += s[i];
  }
  return out;
}

// Polls `found` every 50 ms until it returns true or the time-out has passed.
template <class F>
bool WaitFor(int timeoutMs, F found) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (found()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int Usage() {
  std::fprintf(
      stderr,
      "usage: uispy list [--all] | wait CAPTION [MS] | gone CAPTION [MS] | press TEXT [CAPTION] [MS] |\n"
      "       close CAPTION | restore CAPTION | activate CAPTION | answers CAPTION COUNT\n");
  return 2;
}

bool IsNumber(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

int TimeoutArg(const std::vector<std::string>& args, size_t index) {
  return index < args.size() && IsNumber(args[index]) ? std::atoi(args[index].c_str()) : 10000;
}

int Main(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  if (command == "list") {
    const bool all = args.size() > 1 && args[1] == "--all";
    for (HWND hwnd : TopLevelWindows(all)) Print(hwnd, all);
    return 0;
  }
  if (args.size() < 2) return Usage();
  const std::string& target = args[1];
  if (command == "wait") {
    std::vector<HWND> found;
    if (!WaitFor(TimeoutArg(args, 2), [&] { return !(found = WindowsWithCaption(target)).empty(); })) {
      std::fprintf(stderr, "uispy: no window %s\n", Quote(target).c_str());
      return 1;
    }
    for (HWND hwnd : found) Print(hwnd, false);
    return 0;
  }
  if (command == "gone") {
    if (!WaitFor(TimeoutArg(args, 2), [&] { return WindowsWithCaption(target).empty(); })) {
      std::fprintf(stderr, "uispy: window %s still there\n", Quote(target).c_str());
      return 1;
    }
    return 0;
  }
  if (command == "press") {
    const bool hasCaption = args.size() > 2 && !IsNumber(args[2]);
    const std::string caption = hasCaption ? args[2] : "";
    const int timeout = TimeoutArg(args, hasCaption ? 3 : 2);
    HWND dialog = nullptr;
    HWND button = nullptr;
    const bool found = WaitFor(timeout, [&] {
      for (HWND hwnd : TopLevelWindows(false)) {
        if (hasCaption && TextOf(hwnd) != caption) continue;
        for (HWND child : Children(hwnd)) {
          if (IsWindowVisible(child) && ClassOf(child) == "Button" &&
              WithoutAmpersands(TextOf(child)) == WithoutAmpersands(target)) {
            dialog = hwnd;
            button = child;
            return true;
          }
        }
      }
      return false;
    });
    if (!found) {
      std::fprintf(stderr, "uispy: no button %s\n", Quote(target).c_str());
      return 1;
    }
    // What a click sends: the button's notification to its dialog.
    PostMessageW(GetParent(button) ? GetParent(button) : dialog, WM_COMMAND,
                 MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
    return 0;
  }
  std::vector<HWND> windows;
  if (!WaitFor(TimeoutArg(args, 2), [&] { return !(windows = WindowsWithCaption(target)).empty(); })) {
    std::fprintf(stderr, "uispy: no window %s\n", Quote(target).c_str());
    return 1;
  }
  HWND hwnd = windows.front();
  if (command == "answers") {
    if (args.size() < 3 || !IsNumber(args[2])) return Usage();
    const int count = std::atoi(args[2].c_str());
    int answered = 0;
    long long slowest = 0;
    for (int i = 0; i < count; ++i) {
      // The pace of the probe, not a wait for something: each answer itself is awaited by the call.
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto start = std::chrono::steady_clock::now();
      DWORD_PTR ignored = 0;
      const bool ok = SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored) != 0;
      const long long ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
              .count();
      if (ok) ++answered;
      if (ms > slowest) slowest = ms;
    }
    std::printf("answered %d of %d, slowest %lld ms\n", answered, count, slowest);
    return answered == count ? 0 : 1;
  }
  if (command == "close") {
    PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else if (command == "restore") {
    ShowWindowAsync(hwnd, SW_RESTORE);
    SetForegroundWindow(hwnd);
  } else if (command == "activate") {
    SetForegroundWindow(hwnd);
  } else {
    return Usage();
  }
  return 0;
}

}  // namespace

int main() {
  // The wide command line: a caption of any script arrives intact, whatever the ANSI code page.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv != nullptr && i < argc; ++i) args.push_back(rtl::Narrow(argv[i]));
  LocalFree(argv);
  return Main(args);
}
