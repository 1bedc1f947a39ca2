// Backend_qt.cpp: the Qt 6 Widgets backend (Linux): application, form windows, message boxes.
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QEventLoop>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>
#include <QStringDecoder>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/rtl/SysUtils.h"
#include "platform/ui/Backend.h"
#include "platform/ui/icons/QuarvelIcons.h"

namespace ui {

namespace {

// Our strings are bytes: UTF-8 where they are valid UTF-8 (file names, most texts on Linux), otherwise
// one character per byte, so that nothing a server sent is ever lost from a message.
QString ToQString(const std::string& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (utf8.hasError()) text = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return text;
}

// Message texts carry CR LF line breaks (server replies); Qt's labels want LF.
QString MessageText(const std::string& bytes) {
  QString text = ToQString(bytes);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

QPalette::ColorRole RoleOfSystemColor(int index) {
  switch (index) {
    case 5:
      return QPalette::Base;  // clWindow
    case 7:                   // clMenuText
    case 8:
      return QPalette::WindowText;  // clWindowText
    case 13:
      return QPalette::Highlight;  // clHighlight
    case 14:
      return QPalette::HighlightedText;  // clHighlightText
    case 16:
      return QPalette::Dark;  // clBtnShadow
    case 17:
      return QPalette::PlaceholderText;  // clGrayText
    case 18:
      return QPalette::ButtonText;  // clBtnText
    case 20:
      return QPalette::Light;  // clBtnHighlight
    case 21:
      return QPalette::Shadow;  // cl3DDkShadow
    case 22:
      return QPalette::Midlight;  // cl3DLight
    case 23:
      return QPalette::ToolTipText;  // clInfoText
    case 24:
      return QPalette::ToolTipBase;  // clInfoBk
    default:
      return QPalette::Window;  // clBtnFace and the rest of the frame colours
  }
}

QColor ToQColor(TColor color) {
  if (IsSystemColor(color)) return QApplication::palette().color(RoleOfSystemColor(SystemColorIndex(color)));
  const auto c = static_cast<uint32_t>(color);
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

QIcon ToQIcon(const TIcon& icon) {
  if (icon.Empty()) return QIcon();
  const TIconImage picture = icon.Image();
  QImage image(picture.Width, picture.Height, QImage::Format_ARGB32);
  for (int y = 0; y < picture.Height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < picture.Width; ++x)
      line[x] = picture.Pixels[static_cast<size_t>(y) * picture.Width + x];
  }
  return QIcon(QPixmap::fromImage(image));
}

// Sizes are designed at the form's PixelsPerInch; Qt's units are 96 per inch.
int Scaled(int value, int pixelsPerInch) {
  return static_cast<int>(static_cast<int64_t>(value) * 96 / pixelsPerInch);
}

class TQtFormWindow : public QWidget {
 public:
  explicit TQtFormWindow(TForm& form) : QWidget(nullptr, Qt::Window), form_(form) {}

 protected:
  bool event(QEvent* e) override {
    const bool result = QWidget::event(e);
    // Restoring a minimized window may report the activation before the state change: look at both.
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::WindowStateChange) CheckActivation();
    return result;
  }

  void closeEvent(QCloseEvent* e) override {
    // The form decides: the main form terminates the application, another form is hidden.
    e->ignore();
    TApplicationAccess::RunHandler([this] { form_.Close(); });
  }

 private:
  void CheckActivation() {
    if (!isActiveWindow() || (windowState() & Qt::WindowMinimized)) return;
    if (TApplicationAccess::FormActivated(form_)) TApplicationAccess::FireActivate(form_);
  }

  TForm& form_;
};

class TQtFormPeer : public TFormPeer {
 public:
  explicit TQtFormPeer(TForm& form) : form_(form), window_(std::make_unique<TQtFormWindow>(form)) {
    window_->setWindowFlags(Flags());
    window_->setAutoFillBackground(true);
    CaptionChanged();
    AppearanceChanged();
  }

  void Show(TWindowState state) override {
    PlaceWindow();
    switch (state) {
      case wsMinimized:
        // Minimized and not activated: the activation event waits until the user restores it.
        window_->setAttribute(Qt::WA_ShowWithoutActivating, true);
        window_->showMinimized();
        window_->setAttribute(Qt::WA_ShowWithoutActivating, false);
        return;
      case wsMaximized:
        window_->showMaximized();
        break;
      case wsNormal:
        window_->show();
        break;
    }
    // Showing a window makes it the active one, also where no window manager would do it.
    window_->raise();
    window_->activateWindow();
  }

  // The parent of the form's controls.
  QWidget* Window() const { return window_.get(); }

  void Hide() override { window_->hide(); }
  bool Visible() const override { return window_->isVisible(); }
  void CaptionChanged() override { window_->setWindowTitle(ToQString(form_.Caption())); }

  void BoundsChanged() override {
    if (window_->isVisible()) PlaceWindow();
  }

  void AppearanceChanged() override {
    const Qt::WindowFlags flags = Flags();
    if (window_->windowFlags() != flags) {
      const bool visible = window_->isVisible();
      window_->setWindowFlags(flags);  // hides the window
      if (visible) window_->show();
    }
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, ToQColor(form_.Color()));
    palette.setColor(QPalette::WindowText, ToQColor(form_.Font()->Color()));
    window_->setPalette(palette);
    window_->setFont(Font());
    const QIcon icon = ToQIcon(*form_.Icon());
    window_->setWindowIcon(icon.isNull() ? QApplication::windowIcon() : icon);
  }

 private:
  Qt::WindowFlags Flags() const {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    const TBorderIcons& icons = form_.BorderIcons();
    if (icons.count(biSystemMenu)) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (icons.count(biMinimize)) flags |= Qt::WindowMinimizeButtonHint;
    if (icons.count(biMaximize)) flags |= Qt::WindowMaximizeButtonHint;
    if (icons.count(biHelp)) flags |= Qt::WindowContextHelpButtonHint;
    return flags;
  }

  QFont Font() const {
    const TFont& font = *form_.Font();
    QFont result(ToQString(font.Name()));
    // A negative height is the character height, a positive one the cell height; Qt's pixel size is
    // the former, and the cell is about an eighth taller than the character.
    int pixels = Scaled(font.Height() < 0 ? -font.Height() : font.Height() * 7 / 8, form_.PixelsPerInch());
    result.setPixelSize(pixels > 0 ? pixels : 1);
    const TFontStyles& style = font.Style();
    result.setBold(style.count(fsBold) != 0);
    result.setItalic(style.count(fsItalic) != 0);
    result.setUnderline(style.count(fsUnderline) != 0);
    result.setStrikeOut(style.count(fsStrikeOut) != 0);
    return result;
  }

  void PlaceWindow() {
    const int ppi = form_.PixelsPerInch();
    const TPosition position = form_.Position();
    const bool defaultSize = position == poDefault || position == poDefaultSizeOnly;
    if (!defaultSize) window_->resize(Scaled(form_.ClientWidth(), ppi), Scaled(form_.ClientHeight(), ppi));
    switch (position) {
      case poDesigned:
      case poDefaultSizeOnly:
        window_->move(form_.Left(), form_.Top());
        break;
      case poDefault:
      case poDefaultPosOnly:
        break;  // the window manager places it
      case poScreenCenter:
      case poDesktopCenter:
      case poMainFormCenter:
      case poOwnerFormCenter: {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr) break;
        const QRect area = screen->availableGeometry();
        window_->move(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
        break;
      }
    }
  }

  TForm& form_;
  std::unique_ptr<TQtFormWindow> window_;
};

// A control's child widget; it takes the form's font and palette from its parent window.
class TQtControlPeer : public TControlPeer {
 public:
  TQtControlPeer(TControl& control, QWidget* parent) : control_(control) {
    if (dynamic_cast<TProgressBar*>(&control) != nullptr) {
      auto* bar = new QProgressBar(parent);
      bar->setTextVisible(false);
      widget_.reset(bar);
    } else {
      auto* label = new QLabel(parent);
      label->setTextFormat(Qt::PlainText);
      widget_.reset(label);
    }
    Changed();
    widget_->show();
  }

  void Changed() override {
    const int ppi = control_.Form().PixelsPerInch();
    widget_->setGeometry(Scaled(control_.Left(), ppi), Scaled(control_.Top(), ppi),
                         Scaled(control_.Width(), ppi), Scaled(control_.Height(), ppi));
    if (auto* label = dynamic_cast<TLabel*>(&control_)) {
      auto* shown = static_cast<QLabel*>(widget_.get());
      // One line, cut with "…" where it does not fit, as the window system does it on Windows.
      const QString text =
          shown->fontMetrics().elidedText(ToQString(label->Caption()), Qt::ElideRight, shown->width());
      if (shown->text() != text) shown->setText(text);
    } else if (auto* bar = dynamic_cast<TProgressBar*>(&control_)) {
      auto* shown = static_cast<QProgressBar*>(widget_.get());
      // A range of 0 to 0 is Qt's busy indicator.
      if (bar->Style() == pbstMarquee) {
        shown->setRange(0, 0);
      } else {
        shown->setRange(0, bar->Max());
        shown->setValue(bar->Position());
      }
    }
  }

 private:
  TControl& control_;
  std::unique_ptr<QWidget> widget_;
};

// The information message: centred on the screen, whatever its parent.
class TCenteredMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* e) override {
    QMessageBox::showEvent(e);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
};

class TQtBackend : public TBackend {
 public:
  void Initialize() override {
    if (app_) return;
    static std::string arg0;
    static char* argv[2] = {nullptr, nullptr};
    static int argc = 1;
    arg0 = ExeName();
    argv[0] = arg0.data();
    app_ = std::make_unique<QApplication>(argc, argv);
    // Ending the loop is the application's decision (Terminate), not a side effect of a closed box.
    QApplication::setQuitOnLastWindowClosed(false);
    TIcon* icon = Application->Icon();
    if (icon->Empty()) icon->SetData(QuarvelMainIcon());
    QApplication::setWindowIcon(ToQIcon(*icon));
  }

  std::string ExeName() override {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("quarvel") : exe.string();
  }

  TWindowState StartState() override {
    const char* value = std::getenv("QUARVEL_START_STATE");
    if (value == nullptr) return wsNormal;
    if (rtl::SameText(value, "minimized")) return wsMinimized;
    if (rtl::SameText(value, "maximized")) return wsMaximized;
    return wsNormal;
  }

  std::unique_ptr<TFormPeer> CreatePeer(TForm& form) override { return std::make_unique<TQtFormPeer>(form); }

  std::unique_ptr<TControlPeer> CreateControlPeer(TControl& control, TFormPeer& parent) override {
    return std::make_unique<TQtControlPeer>(control, static_cast<TQtFormPeer&>(parent).Window());
  }

  void RunLoop() override {
    if (!quit_) QApplication::exec();
  }

  void Quit() override {
    quit_ = true;
    QCoreApplication::exit(0);
  }

  void ProcessMessagesFor(int ms) override {
    if (quit_) return;
    // A nested loop: it handles painting and input as the main loop would, and QCoreApplication::exit
    // (Quit) ends it as well.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  }

  void ProcessMessagesUntilWoken(int ms) override {
    if (quit_ || woken_.exchange(false)) return;
    QEventLoop loop;
    waitLoop_ = &loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    waitLoop_ = nullptr;
    // A Wake that ended this wait is taken by the next one at its start (it returns at once): harmless,
    // where clearing it here could lose one that came just after the loop ended.
  }

  void Wake() override {
    woken_ = true;
    // Queued to the application's thread, which ends the wait there: the only thread that may touch it.
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          app,
          [this] {
            if (waitLoop_ != nullptr) waitLoop_->quit();
          },
          Qt::QueuedConnection);
    }
  }

  void ShowInformationBox(const std::string& caption, const std::string& text) override {
    TCenteredMessageBox box(QMessageBox::NoIcon, ToQString(caption), MessageText(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);  // a server's "<...>" is text, never markup
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
  }

  void ShowErrorBox(const std::string& caption, const std::string& text) override {
    QMessageBox box(QMessageBox::Critical, ToQString(caption), MessageText(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
  }

  void Shutdown() override {
    app_.reset();
    quit_ = false;
  }

 private:
  std::unique_ptr<QApplication> app_;
  bool quit_ = false;
  std::atomic<bool> woken_{false};
  QEventLoop* waitLoop_ = nullptr;  // the running ProcessMessagesUntilWoken's, on the application's thread
};

}  // namespace

std::unique_ptr<TBackend> CreatePlatformBackend() { return std::make_unique<TQtBackend>(); }

}  // namespace ui
