// Terminal test on POSIX systems.
#include <unistd.h>

#include "Terminal.h"

namespace ftpfetch {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// POSIX streams never translate line ends.
void SetStandardOutputBinary() {}

}  // namespace ftpfetch
