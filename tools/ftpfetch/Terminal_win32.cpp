// Terminal test and text output on Windows. The progress line needs nothing of the console but a
// carriage return: it writes no escape codes, so it shows the same in a console that takes
// virtual-terminal sequences and in one that does not.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>

#include "Terminal.h"
#include "platform/rtl/WideText_win32.h"

namespace ftpfetch {

namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// Length of the end of `text` that starts a UTF-8 sequence without finishing it (0 to 3 bytes): held
// back until the rest comes, so that a character split over two writes is not shown as two U+FFFD.
size_t UnfinishedTail(const std::string& text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return needed > back ? back : 0;
  }
  return 0;
}

// A standard stream's text. To a console: as UTF-16 through WriteConsoleW, so that it shows whatever
// the console's code page is. Elsewhere (a file, a pipe): the UTF-8 bytes through the C runtime's
// stream, as before (text mode: "\n" becomes "\r\n").
class TStandardStreamBuffer : public std::streambuf {
 public:
  TStandardStreamBuffer(DWORD which, std::FILE* file)
      : handle_(GetStdHandle(which)), file_(file), console_(IsConsole(handle_)) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
    pending_ += traits_type::to_char_type(c);
    if (pending_.size() >= 4096 && sync() != 0) return traits_type::eof();
    return c;
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<size_t>(count));
    if (pending_.size() >= 4096 && sync() != 0) return 0;
    return count;
  }

  int sync() override {
    if (pending_.empty()) return 0;
    if (!console_) {
      const size_t written = std::fwrite(pending_.data(), 1, pending_.size(), file_);
      const bool complete = written == pending_.size();
      pending_.clear();
      return complete && std::fflush(file_) == 0 ? 0 : -1;
    }
    const size_t tail = UnfinishedTail(pending_);
    const std::wstring text = rtl::Widen(std::string_view(pending_).substr(0, pending_.size() - tail));
    pending_.erase(0, pending_.size() - tail);
    size_t done = 0;
    while (done < text.size()) {
      DWORD wrote = 0;
      if (!WriteConsoleW(handle_, text.data() + done, static_cast<DWORD>(text.size() - done), &wrote,
                         nullptr) ||
          wrote == 0)
        return -1;
      done += wrote;
    }
    return 0;
  }

 private:
  HANDLE handle_;
  std::FILE* file_;
  bool console_;
  std::string pending_;
};

}  // namespace

// A console, not just a character device: _isatty also says yes for NUL.
bool StandardErrorIsTerminal() { return IsConsole(GetStdHandle(STD_ERROR_HANDLE)); }

void SetUpStandardStreams() {
  // Never freed: the library flushes std::cout after every static object of ours has been destroyed.
  std::cout.rdbuf(new TStandardStreamBuffer(STD_OUTPUT_HANDLE, stdout));
  std::cerr.rdbuf(new TStandardStreamBuffer(STD_ERROR_HANDLE, stderr));
}

void SetStandardOutputBinary() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace ftpfetch
