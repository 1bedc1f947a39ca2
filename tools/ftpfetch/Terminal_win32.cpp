// Terminal test on Windows.
#include <io.h>
#include <stdio.h>

#include "Terminal.h"

namespace ftpfetch {

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace ftpfetch
