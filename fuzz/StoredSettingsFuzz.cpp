// Fuzz target: the stored-settings loader, on a window that holds a font, an icon and the FTP client.
//
// Input: the settings text. On every line whose setting name ends in "Password", each "@PW@" in the
// value is replaced by a canary password; whatever the loader says, its message never holds the canary.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ftp/IdFTP.h"
#include "fuzz/FuzzSupport.h"
#include "platform/component/StoredSettings.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Graphics.h"

namespace {

constexpr const char* kCanary = "Kn4r1e-Pw";
constexpr const char* kMarker = "@PW@";

TPropertyInfo Prop(const std::string& name, TPropertyInfo::Kind kind) {
  TPropertyInfo info;
  info.Name = name;
  info.PropKind = kind;
  return info;
}

// A window of the kind the updater stores: a few settings of each kind, a font, an icon, and the FTP
// client it owns.
class TFuzzWindow : public TComponent {
 public:
  TFuzzWindow() {
    SetName("Form1");
    auto* ftp = new TIdFTP(this);
    ftp->SetName("IdFTP1");
  }
  std::string ClassName() const override { return "TForm1"; }
  std::vector<TPropertyInfo> PublishedProperties() override {
    using Kind = TPropertyInfo::Kind;
    TPropertyInfo caption = Prop("Caption", Kind::String);
    caption.GetString = [this] { return caption_; };
    caption.SetString = [this](const std::string& v) { caption_ = v; };
    TPropertyInfo left = Prop("Left", Kind::Integer);
    left.GetOrdinal = [this] { return left_; };
    left.SetOrdinal = [this](int64_t v) { left_ = v; };
    TPropertyInfo visible = Prop("Visible", Kind::Boolean);
    visible.GetOrdinal = [this] { return visible_; };
    visible.SetOrdinal = [this](int64_t v) { visible_ = v; };
    TPropertyInfo position = Prop("Position", Kind::Enumeration);
    position.EnumNames = {"poDesigned", "poDefault", "poScreenCenter"};
    position.GetOrdinal = [this] { return position_; };
    position.SetOrdinal = [this](int64_t v) { position_ = v; };
    TPropertyInfo font = Prop("Font", Kind::Object);
    font.GetObject = [this] { return &font_; };
    TPropertyInfo icon = Prop("Icon", Kind::Object);
    icon.GetObject = [this] { return &icon_; };
    return {caption, left, visible, position, font, icon};
  }

 private:
  std::string caption_;
  int64_t left_ = 0;
  int64_t visible_ = 0;
  int64_t position_ = 0;
  TFont font_;
  TIcon icon_;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether the line is a setting whose name ends in "Password" (not a section or a comment).
bool IsPasswordLine(const std::string& line) {
  size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  if (start < line.size() && (line[start] == '[' || line[start] == '#')) return false;
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  size_t end = eq;
  while (end > start && IsBlank(line[end - 1])) --end;
  const std::string name = line.substr(start, end - start);
  return name.size() >= 8 && rtl::SameText(name.substr(name.size() - 8), "password");
}

// The text with the canary in the values of the password lines.
std::string WithCanary(const std::string& text) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (IsPasswordLine(line)) {
      const size_t eq = line.find('=');
      for (size_t at = line.find(kMarker, eq); at != std::string::npos; at = line.find(kMarker, at)) {
        line.replace(at, 4, kCanary);
        at += std::string(kCanary).size();
      }
    }
    out += line;
    if (end == std::string::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The canary may only stand where it was put.
  if (input.find(kCanary) != std::string::npos) return 0;
  const std::string text = WithCanary(input);

  TFuzzWindow window;
  try {
    LoadStoredSettings(window, text);
  } catch (const rtl::Exception& e) {
    FUZZ_CHECK(e.Message().find(kCanary) == std::string::npos);
  }
  FUZZ_CHECK(!window.IsLoading());
  return 0;
}
