// ftpfetch as a process, what only Windows has: a special output that cannot be opened is reported with
// the system's own reason (the C runtime's errno read as a Win32 code would name another error).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "FtpfetchRun.h"
#include "platform/rtl/Classes.h"

using namespace ftptest;

namespace {

// A named pipe of one instance, taken by a client of the test: ftpfetch's open finds every instance
// busy (ERROR_PIPE_BUSY; through fopen the errno would be EINVAL, 22, "The device does not recognize the
// command"). The output is opened before the session, so no server is needed.
TEST(FtpfetchTest, UnopenableSpecialOutputGivesTheSystemReason) {
  const std::string pipe = "\\\\.\\pipe\\quarvel-ftpfetch-busy-" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                         4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  const HANDLE client =
      CreateFileA(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  TempDir dir;
  const ProcessResult r = RunFtpfetch({"--no-progress", "-o", pipe, "ftp://127.0.0.1:1/f"}, dir.File(""));
  CloseHandle(client);
  CloseHandle(server);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.err, "ftpfetch: Cannot create file \"" + rtl::ExpandFileName(pipe) + "\". " +
                       rtl::SysErrorMessage(ERROR_PIPE_BUSY) + ".\n");
}

}  // namespace
