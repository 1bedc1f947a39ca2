// Backend_win32.cpp: the Win32 backend (Windows): form windows, the message loop and the message boxes.
// Text is UTF-8 inside the program: every call that takes or gives text is the wide ("W") one, converted
// here, so captions and messages show the same whatever the machine's ANSI code page is.
#include <windows.h>
// After windows.h.
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Exception.h"
#include "platform/rtl/WideText_win32.h"
#include "platform/ui/Backend.h"
#include "platform/ui/icons/QuarvelIcons.h"

namespace ui {

namespace {

// Posted to a form's window when its activation event is due: the handler runs from the message loop,
// after the window has been shown and painted, not from inside ShowWindow.
constexpr UINT WM_QUARVEL_ACTIVATE = WM_APP + 1;

// ---- Per-monitor DPI ----
// The programs declare per-monitor DPI awareness (their manifest): the system no longer stretches their
// windows as bitmaps, so sizes stored at the form's PixelsPerInch are drawn at the DPI of the window's
// monitor here, and again when the window moves to a monitor of another DPI. The functions for it came
// with Windows 8.1 and 10, so they are looked up; before them the system DPI holds for every monitor.

template <class Function>
Function SystemFunction(const char* dll, const char* name) {
  HMODULE module = GetModuleHandleA(dll);
  if (module == nullptr) module = LoadLibraryA(dll);
  if (module == nullptr) return nullptr;
  // Through the generic function type: the one cast between function types that is not a warning.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

UINT SystemDpi() {
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The DPI of the monitor at `point` (screen coordinates).
UINT DpiAt(POINT point) {
  using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const auto getDpiForMonitor =
      SystemFunction<GetDpiForMonitorFunction>("shcore.dll", "GetDpiForMonitor");
  UINT x = 0;
  UINT y = 0;
  constexpr int kEffectiveDpi = 0;
  if (getDpiForMonitor != nullptr &&
      SUCCEEDED(getDpiForMonitor(MonitorFromPoint(point, MONITOR_DEFAULTTOPRIMARY), kEffectiveDpi, &x, &y)) &&
      y > 0) {
    return y;
  }
  return SystemDpi();
}

UINT WindowDpi(HWND hwnd) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow =
      SystemFunction<GetDpiForWindowFunction>("user32.dll", "GetDpiForWindow");
  if (getDpiForWindow != nullptr) {
    const UINT dpi = getDpiForWindow(hwnd);
    if (dpi > 0) return dpi;
  }
  RECT r{};
  GetWindowRect(hwnd, &r);
  return DpiAt(POINT{r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2});
}

// The frame around a client rectangle at `dpi` (the caption's height depends on it).
void AdjustForFrame(RECT& r, DWORD style, DWORD exStyle, UINT dpi) {
  using AdjustFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = SystemFunction<AdjustFunction>("user32.dll", "AdjustWindowRectExForDpi");
  if (adjustForDpi != nullptr) {
    adjustForDpi(&r, style, FALSE, exStyle, dpi);
  } else {
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
  }
}

int SystemMetric(int index, UINT dpi) {
  using MetricFunction = int(WINAPI*)(int, UINT);
  static const auto metricForDpi = SystemFunction<MetricFunction>("user32.dll", "GetSystemMetricsForDpi");
  return metricForDpi != nullptr ? metricForDpi(index, dpi) : GetSystemMetrics(index);
}

// Windows 10 1607 draws the caption of a per-monitor (version 1) window at its DPI only when asked;
// later versions (per-monitor version 2) always do.
void ScaleFrameWithDpi(HWND hwnd) {
  using EnableFunction = BOOL(WINAPI*)(HWND);
  static const auto enable = SystemFunction<EnableFunction>("user32.dll", "EnableNonClientDpiScaling");
  if (enable != nullptr) enable(hwnd);
}

// A size stored at `pixelsPerInch`, drawn at `dpi`.
int Scaled(int value, int pixelsPerInch, UINT dpi) {
  return MulDiv(value, static_cast<int>(dpi), pixelsPerInch);
}

COLORREF ToColorRef(TColor color) {
  if (IsSystemColor(color)) return GetSysColor(SystemColorIndex(color));
  return static_cast<COLORREF>(static_cast<uint32_t>(color) & 0xFFFFFF);
}

// An icon from the bytes of an .ico file, at the size asked for (the system scales the picture).
HICON IconFromData(const std::string& ico, int size) {
  if (ico.size() < 22) return nullptr;
  // One picture per file (TIcon has checked the file): its bytes start where the directory entry says.
  auto field = [&ico](size_t at) {
    DWORD v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(ico[at + i]);
    return v;
  };
  const DWORD bytes = field(6 + 8);
  const DWORD offset = field(6 + 12);
  if (offset > ico.size() || bytes > ico.size() - offset) return nullptr;
  auto* image = reinterpret_cast<PBYTE>(const_cast<char*>(ico.data() + offset));
  return CreateIconFromResourceEx(image, bytes, TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
}

void CentreOnScreen(HWND hwnd) {
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  RECT r{};
  GetWindowRect(hwnd, &r);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  SetWindowPos(hwnd, nullptr, area.left + (area.right - area.left - w) / 2,
               area.top + (area.bottom - area.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Centres the next window this thread activates (the message box) on the screen.
HHOOK centreHook = nullptr;
LRESULT CALLBACK CentreHookProc(int code, WPARAM wParam, LPARAM lParam) {
  const HHOOK hook = centreHook;
  if (code == HCBT_ACTIVATE) {
    CentreOnScreen(reinterpret_cast<HWND>(wParam));
    UnhookWindowsHookEx(hook);
    centreHook = nullptr;
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

class TWin32Backend;
class TWin32ControlPeer;

class TWin32FormPeer : public TFormPeer {
 public:
  TWin32FormPeer(TForm& form, HICON appBigIcon, HICON appSmallIcon);
  ~TWin32FormPeer() override;
  TWin32FormPeer(const TWin32FormPeer&) = delete;
  TWin32FormPeer& operator=(const TWin32FormPeer&) = delete;

  void Show(TWindowState state) override;
  void Hide() override { ShowWindow(hwnd_, SW_HIDE); }
  bool Visible() const override { return IsWindowVisible(hwnd_) != FALSE; }
  void CaptionChanged() override { SetWindowTextW(hwnd_, rtl::Widen(form_.Caption()).c_str()); }
  void BoundsChanged() override;
  void AppearanceChanged() override;

  // For the windows of the form's controls.
  HWND Handle() const { return hwnd_; }
  UINT Dpi() const { return dpi_; }
  HFONT Font() const { return font_; }
  TForm& Form() const { return form_; }
  void AddControl(TWin32ControlPeer* control) { controls_.push_back(control); }
  void RemoveControl(TWin32ControlPeer* control) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
  }

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  void CheckActivation();
  DWORD Style() const;
  DWORD ExStyle() const;
  RECT OuterRect() const;
  void ReleaseResources();

  TForm& form_;
  HWND hwnd_ = nullptr;
  HICON appBigIcon_;
  HICON appSmallIcon_;
  HICON smallIcon_ = nullptr;
  HBRUSH brush_ = nullptr;
  bool ownBrush_ = false;
  HFONT font_ = nullptr;
  // The DPI the window is drawn at: its monitor's.
  UINT dpi_ = 96;
  std::vector<TWin32ControlPeer*> controls_;
};

// A control's child window: a static text or a common-controls progress bar.
class TWin32ControlPeer : public TControlPeer {
 public:
  TWin32ControlPeer(TControl& control, TWin32FormPeer& parent) : control_(control), parent_(parent) {
    const bool bar = dynamic_cast<TProgressBar*>(&control) != nullptr;
    const DWORD style = WS_CHILD | WS_VISIBLE | (bar ? PBS_SMOOTH : SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS);
    hwnd_ = CreateWindowExW(0, bar ? PROGRESS_CLASSW : L"STATIC", L"", style, 0, 0, 0, 0, parent.Handle(),
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    if (hwnd_ == nullptr) {
      throw rtl::Exception("Error creating window: system error " + std::to_string(GetLastError()));
    }
    parent_.AddControl(this);
    Changed();
  }
  ~TWin32ControlPeer() override {
    parent_.RemoveControl(this);
    DestroyWindow(hwnd_);
  }
  TWin32ControlPeer(const TWin32ControlPeer&) = delete;
  TWin32ControlPeer& operator=(const TWin32ControlPeer&) = delete;

  void Changed() override {
    const int ppi = parent_.Form().PixelsPerInch();
    const UINT dpi = parent_.Dpi();
    SetWindowPos(hwnd_, nullptr, Scaled(control_.Left(), ppi, dpi), Scaled(control_.Top(), ppi, dpi),
                 Scaled(control_.Width(), ppi, dpi), Scaled(control_.Height(), ppi, dpi),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(parent_.Font()), TRUE);
    if (auto* label = dynamic_cast<TLabel*>(&control_)) {
      // Only a new text is set: setting the same one repaints it (a visible flicker at each refresh).
      if (label->Caption() != shownText_) {
        shownText_ = label->Caption();
        SetWindowTextW(hwnd_, rtl::Widen(shownText_).c_str());
      }
    } else if (auto* bar = dynamic_cast<TProgressBar*>(&control_)) {
      const bool marquee = bar->Style() == pbstMarquee;
      const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
      if (((style & PBS_MARQUEE) != 0) != marquee) {
        SetWindowLongPtrW(hwnd_, GWL_STYLE, marquee ? style | PBS_MARQUEE : style & ~LONG_PTR{PBS_MARQUEE});
        // The animation step: 30 ms, as the system's own dialogs use.
        SendMessageW(hwnd_, PBM_SETMARQUEE, marquee ? TRUE : FALSE, 30);
      }
      if (!marquee) {
        SendMessageW(hwnd_, PBM_SETRANGE32, 0, bar->Max());
        SendMessageW(hwnd_, PBM_SETPOS, static_cast<WPARAM>(bar->Position()), 0);
      }
    }
  }

 private:
  TControl& control_;
  TWin32FormPeer& parent_;
  HWND hwnd_ = nullptr;
  std::string shownText_;
};

// The window classes registered since Initialize (they hold the application's icons).
std::vector<std::string> registeredClasses;

void RegisterFormClass(const std::string& name, HICON bigIcon, HICON smallIcon, WNDPROC proc) {
  // One window class per form class ("TForm1"), as tools that look at windows expect.
  const std::wstring wideName = rtl::Widen(name);
  WNDCLASSEXW wc{};
  if (GetClassInfoExW(GetModuleHandleW(nullptr), wideName.c_str(), &wc)) return;
  registeredClasses.push_back(name);
  wc = WNDCLASSEXW{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hIcon = bigIcon;
  wc.hIconSm = smallIcon;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = wideName.c_str();
  RegisterClassExW(&wc);
}

TWin32FormPeer::TWin32FormPeer(TForm& form, HICON appBigIcon, HICON appSmallIcon)
    : form_(form), appBigIcon_(appBigIcon), appSmallIcon_(appSmallIcon) {
  const std::string className = form.ClassName();
  RegisterFormClass(className, appBigIcon, appSmallIcon, &WndProc);
  const TPosition position = form.Position();
  const bool defaultPos = position == poDefault || position == poDefaultPosOnly;
  const bool defaultSize = position == poDefault || position == poDefaultSizeOnly;
  // The monitor the window will be on: at its stored place, or the primary one.
  const bool storedPos = !defaultPos && (position == poDesigned || position == poDefaultSizeOnly);
  dpi_ = DpiAt(storedPos ? POINT{form.Left(), form.Top()} : POINT{0, 0});
  const RECT r = OuterRect();
  hwnd_ = CreateWindowExW(ExStyle(), rtl::Widen(className).c_str(), rtl::Widen(form.Caption()).c_str(),
                          Style(), defaultPos ? CW_USEDEFAULT : r.left, defaultPos ? CW_USEDEFAULT : r.top,
                          defaultSize ? CW_USEDEFAULT : r.right - r.left,
                          defaultSize ? CW_USEDEFAULT : r.bottom - r.top, nullptr, nullptr,
                          GetModuleHandleW(nullptr), this);
  if (hwnd_ == nullptr) {
    throw rtl::Exception("Error creating window: system error " + std::to_string(GetLastError()));
  }
  // The system placed it on another monitor than expected (a default position).
  const UINT dpi = WindowDpi(hwnd_);
  if (dpi != dpi_) {
    dpi_ = dpi;
    BoundsChanged();
  }
  AppearanceChanged();
}

TWin32FormPeer::~TWin32FormPeer() {
  // Detached first, so the messages of the destruction do not reach a half-destroyed peer.
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  DestroyWindow(hwnd_);
  ReleaseResources();
}

void TWin32FormPeer::ReleaseResources() {
  if (smallIcon_ != nullptr) DestroyIcon(smallIcon_);
  if (ownBrush_ && brush_ != nullptr) DeleteObject(brush_);
  if (font_ != nullptr) DeleteObject(font_);
  smallIcon_ = nullptr;
  brush_ = nullptr;
  ownBrush_ = false;
  font_ = nullptr;
}

DWORD TWin32FormPeer::Style() const {
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME | WS_CLIPCHILDREN;
  const TBorderIcons& icons = form_.BorderIcons();
  // Without the system menu there are no caption buttons at all.
  if (icons.count(biSystemMenu)) {
    style |= WS_SYSMENU;
    if (icons.count(biMinimize)) style |= WS_MINIMIZEBOX;
    if (icons.count(biMaximize)) style |= WS_MAXIMIZEBOX;
  }
  return style;
}

DWORD TWin32FormPeer::ExStyle() const {
  const TBorderIcons& icons = form_.BorderIcons();
  // The help button exists only on captions without minimize and maximize buttons.
  if (icons.count(biSystemMenu) && icons.count(biHelp) && !icons.count(biMinimize) &&
      !icons.count(biMaximize)) {
    return WS_EX_CONTEXTHELP;
  }
  return 0;
}

RECT TWin32FormPeer::OuterRect() const {
  const int ppi = form_.PixelsPerInch();
  RECT r{0, 0, Scaled(form_.ClientWidth(), ppi, dpi_), Scaled(form_.ClientHeight(), ppi, dpi_)};
  AdjustForFrame(r, Style(), ExStyle(), dpi_);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  int x = form_.Left();
  int y = form_.Top();
  switch (form_.Position()) {
    case poScreenCenter:
    case poDesktopCenter:
    case poMainFormCenter:
    case poOwnerFormCenter: {
      RECT area{};
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
      x = area.left + (area.right - area.left - w) / 2;
      y = area.top + (area.bottom - area.top - h) / 2;
      break;
    }
    default:
      break;
  }
  return RECT{x, y, x + w, y + h};
}

void TWin32FormPeer::Show(TWindowState state) {
  switch (state) {
    // Minimized without activation: the activation event waits until the user restores the window.
    case wsMinimized:
      ShowWindow(hwnd_, SW_SHOWMINNOACTIVE);
      break;
    case wsMaximized:
      ShowWindow(hwnd_, SW_SHOWMAXIMIZED);
      break;
    case wsNormal:
      ShowWindow(hwnd_, SW_SHOWNORMAL);
      break;
  }
  UpdateWindow(hwnd_);
}

void TWin32FormPeer::BoundsChanged() {
  const RECT r = OuterRect();
  const TPosition position = form_.Position();
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  if (position == poDefault || position == poDefaultPosOnly) flags |= SWP_NOMOVE;
  if (position == poDefault || position == poDefaultSizeOnly) flags |= SWP_NOSIZE;
  SetWindowPos(hwnd_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, flags);
}

void TWin32FormPeer::AppearanceChanged() {
  const LONG_PTR keep =
      GetWindowLongPtrW(hwnd_, GWL_STYLE) & (WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE | WS_DISABLED);
  SetWindowLongPtrW(hwnd_, GWL_STYLE, static_cast<LONG_PTR>(Style()) | keep);
  SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, static_cast<LONG_PTR>(ExStyle()));
  SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);

  ReleaseResources();
  // The title bar shows the form's own icon; the task bar and task switcher show the program's.
  if (!form_.Icon()->Empty()) {
    smallIcon_ = IconFromData(form_.Icon()->Data(), SystemMetric(SM_CXSMICON, dpi_));
  }
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(smallIcon_ ? smallIcon_ : appSmallIcon_));
  SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(appBigIcon_));

  const TColor color = form_.Color();
  if (IsSystemColor(color)) {
    brush_ = GetSysColorBrush(SystemColorIndex(color));
  } else {
    brush_ = CreateSolidBrush(ToColorRef(color));
    ownBrush_ = true;
  }
  const TFont& f = *form_.Font();
  const TFontStyles& style = f.Style();
  font_ = CreateFontW(
      Scaled(f.Height(), form_.PixelsPerInch(), dpi_), 0, 0, 0, style.count(fsBold) ? FW_BOLD : FW_NORMAL,
      style.count(fsItalic) != 0, style.count(fsUnderline) != 0, style.count(fsStrikeOut) != 0, f.Charset(),
      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, rtl::Widen(f.Name()).c_str());
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  // The controls take the new font, and their places at a new DPI.
  for (TWin32ControlPeer* control : controls_) control->Changed();
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void TWin32FormPeer::CheckActivation() {
  // The application's focused form changes only between our forms; a message box or another program
  // in between leaves it as it was. A minimized window becomes the focused form once it is restored.
  if (GetActiveWindow() != hwnd_ || IsIconic(hwnd_)) return;
  if (TApplicationAccess::FormActivated(form_)) PostMessageW(hwnd_, WM_QUARVEL_ACTIVATE, 0, 0);
}

LRESULT CALLBACK TWin32FormPeer::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    auto* peer = static_cast<TWin32FormPeer*>(create->lpCreateParams);
    peer->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(peer));
    ScaleFrameWithDpi(hwnd);
  }
  auto* peer = reinterpret_cast<TWin32FormPeer*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (peer == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  // No exception may cross the system's frames: whatever escapes is shown, and the loop goes on.
  try {
    return peer->Handle(msg, wParam, lParam);
  } catch (...) {
    Application->HandleException();
    return 0;
  }
}

LRESULT TWin32FormPeer::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ACTIVATE: {
      const LRESULT result = DefWindowProcW(hwnd_, msg, wParam, lParam);
      if (LOWORD(wParam) != WA_INACTIVE) CheckActivation();
      return result;
    }
    case WM_SIZE:
      // Restoring a minimized window that was activated while still minimized.
      if (wParam != SIZE_MINIMIZED) CheckActivation();
      break;
    case WM_QUARVEL_ACTIVATE:
      TApplicationAccess::FireActivate(form_);
      return 0;
    case WM_CLOSE:
      // The form decides (the main form terminates the application); the window is not destroyed here.
      TApplicationAccess::RunHandler([this] { form_.Close(); });
      return 0;
    case WM_DPICHANGED: {
      // Moved to a monitor of another DPI: the system suggests the place and size there (the same
      // client size in stored units); the font and icon follow.
      dpi_ = HIWORD(wParam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      AppearanceChanged();
      return 0;
    }
    case WM_GETFONT:
      // The font given with WM_SETFONT, as standard windows answer (a class of our own keeps none).
      return reinterpret_cast<LRESULT>(font_);
    case WM_CTLCOLORSTATIC: {
      // The form's text lines: its font colour on its background.
      const HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, ToColorRef(form_.Font()->Color()));
      SetBkColor(dc, ToColorRef(form_.Color()));
      return reinterpret_cast<LRESULT>(brush_);
    }
    case WM_ERASEBKGND: {
      RECT r{};
      GetClientRect(hwnd_, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, brush_);
      return 1;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

class TWin32Backend : public TBackend {
 public:
  TWin32Backend() : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~TWin32Backend() override {
    Shutdown();
    if (wake_ != nullptr) CloseHandle(wake_);
  }
  TWin32Backend(const TWin32Backend&) = delete;
  TWin32Backend& operator=(const TWin32Backend&) = delete;

  void Initialize() override {
    if (bigIcon_ != nullptr) return;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    // The executable's own main icon when it has one (a deployment may change it), the built-in
    // picture otherwise.
    TIcon* icon = Application->Icon();
    if (icon->Empty()) {
      bigIcon_ = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                               GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
      smallIcon_ =
          static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                        GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
      if (bigIcon_ == nullptr) icon->SetData(QuarvelMainIcon());
    }
    if (bigIcon_ == nullptr) {
      bigIcon_ = IconFromData(icon->Data(), GetSystemMetrics(SM_CXICON));
      smallIcon_ = IconFromData(icon->Data(), GetSystemMetrics(SM_CXSMICON));
    }
  }

  std::string ExeName() override {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
      const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n < buffer.size()) return rtl::Narrow(std::wstring_view(buffer.data(), n));
      buffer.resize(buffer.size() * 2);
    }
  }

  TWindowState StartState() override {
    STARTUPINFOW info{};
    info.cb = sizeof info;
    GetStartupInfoW(&info);
    if (!(info.dwFlags & STARTF_USESHOWWINDOW)) return wsNormal;
    switch (info.wShowWindow) {
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE:
      case SW_FORCEMINIMIZE:
        return wsMinimized;
      case SW_SHOWMAXIMIZED:
        return wsMaximized;
      default:
        return wsNormal;
    }
  }

  std::unique_ptr<TFormPeer> CreatePeer(TForm& form) override {
    Initialize();
    return std::make_unique<TWin32FormPeer>(form, bigIcon_, smallIcon_);
  }

  std::unique_ptr<TControlPeer> CreateControlPeer(TControl& control, TFormPeer& parent) override {
    return std::make_unique<TWin32ControlPeer>(control, static_cast<TWin32FormPeer&>(parent));
  }

  void RunLoop() override {
    MSG msg;
    while (!quit_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  void Quit() override {
    quit_ = true;
    PostQuitMessage(0);
  }

  void ProcessMessagesFor(int ms) override { Pump(ms, nullptr); }

  void ProcessMessagesUntilWoken(int ms) override { Pump(ms, wake_); }

  void Wake() override { SetEvent(wake_); }

  // Dispatches messages until `ms` have passed, Quit() or, with a `wake` event, until it is set (an
  // auto-reset event: taking it resets it).
  void Pump(int ms, HANDLE wake) {
    // The steady clock, not GetTickCount64: its 10-16 ms steps ended a wait up to a step early.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!quit_) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          // The main loop must see it too.
          PostQuitMessage(static_cast<int>(msg.wParam));
          return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (wake != nullptr && WaitForSingleObject(wake, 0) == WAIT_OBJECT_0) return;
      const auto now = std::chrono::steady_clock::now();
      if (quit_ || now >= deadline) return;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      const DWORD handles = wake != nullptr ? 1 : 0;
      // With the event, WAIT_OBJECT_0 is the wake; without it (and WAIT_OBJECT_0 + 1 with it), input.
      const DWORD woke =
          MsgWaitForMultipleObjects(handles, &wake, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
      if (handles == 1 && woke == WAIT_OBJECT_0) return;
    }
  }

  void ShowInformationBox(const std::string& caption, const std::string& text) override {
    centreHook = SetWindowsHookExW(WH_CBT, &CentreHookProc, nullptr, GetCurrentThreadId());
    Box(caption, text, MB_OK);
    if (centreHook != nullptr) {
      UnhookWindowsHookEx(centreHook);
      centreHook = nullptr;
    }
  }

  void ShowErrorBox(const std::string& caption, const std::string& text) override {
    Box(caption, text, MB_OK | MB_ICONSTOP);
  }

  void Shutdown() override {
    // The classes go with the icons they refer to; a later Initialize registers them anew.
    for (const std::string& name : registeredClasses)
      UnregisterClassW(rtl::Widen(name).c_str(), GetModuleHandleW(nullptr));
    registeredClasses.clear();
    if (bigIcon_ != nullptr) DestroyIcon(bigIcon_);
    if (smallIcon_ != nullptr) DestroyIcon(smallIcon_);
    bigIcon_ = nullptr;
    smallIcon_ = nullptr;
    quit_ = false;
  }

 private:
  static void Box(const std::string& caption, const std::string& text, UINT flags) {
    // Owned by the active window of the program, which takes no input until the box is closed; with
    // none, the box disables every window of the program.
    const HWND owner = GetActiveWindow();
    MessageBoxW(owner, rtl::Widen(text).c_str(), rtl::Widen(caption).c_str(),
                flags | (owner != nullptr ? 0 : MB_TASKMODAL) | MB_SETFOREGROUND);
  }

  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  bool quit_ = false;
  // Set by Wake (any thread), taken by ProcessMessagesUntilWoken.
  HANDLE wake_ = nullptr;
};

}  // namespace

std::unique_ptr<TBackend> CreatePlatformBackend() { return std::make_unique<TWin32Backend>(); }

}  // namespace ui
