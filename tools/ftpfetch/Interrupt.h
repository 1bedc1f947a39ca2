// Ending ftpfetch on an interrupt (backends: Interrupt_posix.cpp, Interrupt_win32.cpp).
#pragma once

namespace ftpfetch {

// From here on an interrupt ends the program at once and cleanly: the download's uncommitted new file
// is removed (rtl::DiscardReplacementFiles), the local file stays as it was, "ftpfetch: interrupted"
// goes to stderr, and the exit status is the one shells expect of a program ended by that signal:
// 128 + its number (SIGINT 130, SIGTERM 143, SIGHUP 129). Windows: Ctrl-C 130, Ctrl-Break and a closed
// console 143. The connections close with the process: the server sees the transfer cut.
// POSIX: call before any other thread starts; the signals are then taken by a thread of its own.
void EndCleanlyOnInterrupt();

}  // namespace ftpfetch
