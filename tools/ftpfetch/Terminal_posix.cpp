// Terminal test on POSIX systems.
#include <unistd.h>

#include "Terminal.h"

namespace ftpfetch {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// The terminal takes the UTF-8 bytes as they are.
void SetUpStandardStreams() {}

// POSIX streams never translate line ends.
void SetStandardOutputBinary() {}

}  // namespace ftpfetch
