// Terminal test on Windows. The progress line needs nothing of the console but a carriage return: it
// writes no escape codes, so it shows the same in a console that takes virtual-terminal sequences and
// in one that does not.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <cstdio>

#include "Terminal.h"

namespace ftpfetch {

// A console, not just a character device: _isatty also says yes for NUL.
bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void SetStandardOutputBinary() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace ftpfetch
