// ftpfetch's program start: the system's entry point (Entry_posix.cpp: main; Entry_win32.cpp: wmain,
// the command line in UTF-16) hands the arguments over as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace ftpfetch {

// Runs ftpfetch with `args` (args[0] is the program, the rest its arguments, all UTF-8); returns the
// exit status (main.cpp).
int Run(const std::vector<std::string>& args);

}  // namespace ftpfetch
