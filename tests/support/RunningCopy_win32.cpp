/*
 * Keeps a copy of ftpfetch running from a chosen file by leaving it waiting on a scripted server
 * in this process. The constructor copies the program, starts it with the server's port in its URL
 * and returns once the user name has arrived; the destructor ends the process before it finishes
 * the server. A failed copy, start or wait leaves its text for StartError().
 */
#include "support/RunningCopy_win32.h"

#include <windows.h>

#include "platform/rtl/WideText_win32.h"
#include "support/ScriptedFtpServer.h"
#include "support/TestPaths.h"

namespace ftptest {

namespace {

// Long enough for any test that replaces the file meanwhile; the copy is ended before.
constexpr int kHoldMs = 300000;

}  // namespace

struct RunningCopy::Impl {
  // Greets, takes "USER u" and then answers nothing: the program waits for the reply.
  ScriptedFtpServer server{Conversation("S: 220 Ready\nC: USER u") + Script{ExpectClosed()},
                           ServerOptions{.stepTimeoutMs = kHoldMs}};
  PROCESS_INFORMATION process{};
  std::string startError;
};

RunningCopy::RunningCopy(const std::string& path) : impl_(std::make_unique<Impl>()) {
  const std::wstring program = rtl::Widen(path);
  if (!::CopyFileW(rtl::Widen(quarvel::test::FtpfetchPath()).c_str(), program.c_str(), FALSE)) {
    impl_->startError = "copy failed: " + std::to_string(::GetLastError());
    return;
  }
  // CreateProcessW may write to the command line, so it is a mutable string. The read timeout
  // equals the server's step timeout, 300000 ms.
  std::wstring command = L"\"" + program + L"\" --read-timeout " + std::to_wstring(kHoldMs) +
                         L" -o NUL ftp://u@127.0.0.1:" + std::to_wstring(impl_->server.Port()) + L"/x";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &impl_->process)) {
    impl_->startError = "start failed: " + std::to_string(::GetLastError());
    return;
  }
  // Two steps are the greeting and the USER line; the third, ExpectClosed, sends no reply.
  if (!impl_->server.WaitForSteps(2, 60000)) impl_->startError = "the copy did not reach its first command";
}

RunningCopy::~RunningCopy() {
  if (impl_->process.hProcess != nullptr) {
    ::TerminateProcess(impl_->process.hProcess, 1);
    ::WaitForSingleObject(impl_->process.hProcess, 60000);
    ::CloseHandle(impl_->process.hThread);
    ::CloseHandle(impl_->process.hProcess);
  }
  impl_->server.Finish();
}

const std::string& RunningCopy::StartError() const { return impl_->startError; }

bool RunningCopy::Running() const {
  return impl_->process.hProcess != nullptr &&
         ::WaitForSingleObject(impl_->process.hProcess, 0) == WAIT_TIMEOUT;
}

}  // namespace ftptest
