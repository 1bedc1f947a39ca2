// What ftpfetch needs to know about its terminal (backends: Terminal_posix.cpp, Terminal_win32.cpp).
#pragma once

namespace ftpfetch {

// True when standard error is a terminal (a person watches: show progress by default).
bool StandardErrorIsTerminal();

}  // namespace ftpfetch
