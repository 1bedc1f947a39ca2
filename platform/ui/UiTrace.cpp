// The test builds' event record: QUARVEL_UI_TRACE=<file>, one line per box shown, activation event and
// termination, appended when it happens, so end-to-end tests can read the exact texts the user is shown.
// Fields are separated by tabs; CR, LF, tab and backslash in texts are written as \r \n \t \\.
#include "platform/ui/UiTrace.h"

#include <cstdlib>
#include <fstream>

namespace ui {

void TraceUiEvent(const std::string& kind, const std::string& caption, const std::string& text) {
  const char* path = std::getenv("QUARVEL_UI_TRACE");
  if (path == nullptr || *path == '\0') return;
  auto escape = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      switch (c) {
        case '\r':
          out += "\\r";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:
          out += c;
      }
    }
    return out;
  };
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << kind << '\t' << escape(caption) << '\t' << escape(text) << '\n';
}

}  // namespace ui
