// Child processes on Windows: CreateProcess with inherited handles of files in the work directory,
// a command line quoted the way the C runtime splits it, and an environment block of our own. Arguments,
// environment and directory are UTF-8 here and go to the child as UTF-16 (the wide API): through the
// ANSI one a name outside the code page would reach the child as "?".
#include <windows.h>

#include <cwchar>

#include "platform/rtl/WideText_win32.h"
#include "support/ChildProcess.h"

namespace ftptest {

namespace {

// One argument as the C runtime reads it back: in quotes, with a quote escaped by a backslash and the
// backslashes before a quote (or before the closing quote) doubled.
std::string Quoted(const std::string& arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

bool Unset(const std::wstring& entry, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::wstring wide = rtl::Widen(name);
    if (entry.size() > wide.size() && _wcsnicmp(entry.c_str(), wide.c_str(), wide.size()) == 0 &&
        entry[wide.size()] == L'=')
      return true;
  }
  return false;
}

// Everything written to a capture file, read through the parent's own handle from the start.
std::string ReadAll(HANDLE file) {
  std::string bytes;
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  return bytes;
}

// Undoes the C runtime's text mode, which wrote every "\n" as "\r\n".
std::string FromTextMode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

HANDLE OpenInheritable(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A capture file for one output of the child, in the temporary folder (not the work directory: the
// ended child's handle may close a moment after the process has ended, seen under Wine). The system
// deletes it once the last handle, the parent's or the child's, is closed.
HANDLE OpenCapture() {
  char folder[MAX_PATH + 1];
  char path[MAX_PATH + 1];
  if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "qcp", 0, path) == 0) {
    return INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  ProcessResult result;
  std::string commandLine = Quoted(program);
  for (const std::string& a : args) commandLine += " " + Quoted(a);

  // Names set by the caller replace the inherited values.
  std::vector<std::string> replaced = options.unsetEnv;
  for (const std::string& e : options.setEnv) replaced.push_back(e.substr(0, e.find('=')));
  std::wstring environment;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
      if (!Unset(e, replaced)) environment.append(e).push_back(L'\0');
    }
    FreeEnvironmentStringsW(block);
  }
  for (const std::string& e : options.setEnv) environment.append(rtl::Widen(e)).push_back(L'\0');
  environment.push_back(L'\0');

  HANDLE in = OpenInheritable("NUL", false);
  HANDLE out = OpenCapture();
  HANDLE err = OpenCapture();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  std::wstring wideCommandLine = rtl::Widen(commandLine);
  const BOOL started = CreateProcessW(rtl::Widen(program).c_str(), wideCommandLine.data(), nullptr, nullptr,
                                      TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                                      rtl::Widen(options.workDir).c_str(), &startup, &process);
  const DWORD startError = GetLastError();
  CloseHandle(in);
  if (!started) {
    CloseHandle(out);
    CloseHandle(err);
    result.err = "CreateProcess failed: error " + std::to_string(startError);
    return result;
  }
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(options.timeoutMs)) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exitCode = static_cast<int>(code);
  } else {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  result.out = ReadAll(out);
  result.err = FromTextMode(ReadAll(err));
  CloseHandle(out);
  CloseHandle(err);
  return result;
}

}  // namespace ftptest
