// Interrupts on Windows: the console's control handler runs in a thread of its own, where the cleanup
// may take a lock.
#include <windows.h>

#include "Interrupt.h"
#include "platform/rtl/ReplacementFile.h"

namespace ftpfetch {

namespace {

BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  rtl::DiscardReplacementFiles();
  static const char kText[] = "\nftpfetch: interrupted\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kText, sizeof kText - 1, &written, nullptr);
  ::ExitProcess(event == CTRL_C_EVENT ? 130 : 143);
  return TRUE;
}

}  // namespace

void EndCleanlyOnInterrupt() { ::SetConsoleCtrlHandler(OnControl, TRUE); }

}  // namespace ftpfetch
