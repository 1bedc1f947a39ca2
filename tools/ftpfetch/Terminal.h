// What ftpfetch needs to know about its terminal and standard streams (backends: Terminal_posix.cpp,
// Terminal_win32.cpp).
#pragma once

namespace ftpfetch {

// True when standard error is a terminal (a person watches: show progress by default).
bool StandardErrorIsTerminal();

// Makes std::cout and std::cerr show the program's UTF-8 text as it is: on Windows a console gets it as
// UTF-16 (WriteConsoleW, whatever the console's code page), a file or pipe the UTF-8 bytes. Called once,
// before anything is written.
void SetUpStandardStreams();

// Standard output passes bytes unchanged (no line-end translation), for a download written to it.
void SetStandardOutputBinary();

}  // namespace ftpfetch
