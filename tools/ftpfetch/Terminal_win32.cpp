// Terminal test on Windows.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <cstdio>

#include "Terminal.h"

namespace ftpfetch {

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void SetStandardOutputBinary() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace ftpfetch
