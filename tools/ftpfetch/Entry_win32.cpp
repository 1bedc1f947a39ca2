// ftpfetch's start on Windows: wmain (linked with -municode) takes the command line as UTF-16, split by
// the C runtime's own rules. A narrow main would get it through the ANSI code page, where a URL or an
// output name with "✓" turns into "?".
#include <string>
#include <vector>

#include "Entry.h"
#include "platform/rtl/WideText_win32.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(rtl::Narrow(argv[i]));
  return ftpfetch::Run(args);
}
