// What ftpfetch needs to know about its terminal and standard streams (backends: Terminal_posix.cpp,
// Terminal_win32.cpp).
#pragma once

namespace ftpfetch {

// True when standard error is a terminal (a person watches: show progress by default).
bool StandardErrorIsTerminal();

// Standard output passes bytes unchanged (no line-end translation), for a download written to it.
void SetStandardOutputBinary();

}  // namespace ftpfetch
