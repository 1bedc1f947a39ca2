// Windows file backend: TFileStream over CreateFileW with the share modes of each opening mode, and
// the file-system functions. Names are UTF-8 inside the program and UTF-16 at the system (rtl::Widen,
// rtl::Narrow): no call goes through the ANSI code page, which cannot hold every name.
#include <windows.h>

// <windows.h> maps these names onto its own A/W functions; ours are plain functions of rtl.
#undef DeleteFile
#undef ReplaceFile

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/InUseWait_win32.h"
#include "platform/rtl/LongPath_win32.h"
#include "platform/rtl/ReplacementFile.h"
#include "platform/rtl/WideText_win32.h"

namespace rtl {

namespace {

// Below this length a full path works everywhere without the "\\?\" form (CreateDirectory's limit).
constexpr size_t kShortPathLimit = MAX_PATH - 12;

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::wstring SystemPath(const std::string& path) {
  std::wstring wide = Widen(path);
  if (wide.empty() || StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return wide;
  // Asked with no buffer, the length comes with its terminator.
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0 || needed - 1 < kShortPathLimit) return wide;
  std::wstring full(needed, L'\0');
  const DWORD n = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (n == 0 || n >= needed) return wide;
  full.resize(n);
  // The "\\?\" form is taken as it stands (no "." or ".." resolved, no "/"): hence the full path.
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

namespace {

std::string CreateMessage(const std::string& path, DWORD error) {
  return "Cannot create file \"" + ExpandFileName(path) + "\". " + SysErrorMessage(static_cast<int>(error));
}

std::string OpenMessage(const std::string& path, DWORD error) {
  return "Cannot open file \"" + ExpandFileName(path) + "\". " + SysErrorMessage(static_cast<int>(error));
}

HANDLE OpenHandle(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  return ::CreateFileW(SystemPath(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

std::string WriteMessage(const std::string& path, DWORD error) {
  return "Cannot write file \"" + ExpandFileName(path) + "\". " + SysErrorMessage(static_cast<int>(error));
}

bool IsDelimiter(char c) { return c == '\\' || c == '/' || c == ':'; }

}  // namespace

struct TFileStream::Impl {
  HANDLE h = INVALID_HANDLE_VALUE;
};

TFileStream::TFileStream(const std::string& path, Mode mode) : path_(path), impl_(std::make_unique<Impl>()) {
  constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
  HANDLE h = INVALID_HANDLE_VALUE;
  switch (mode) {
    case Mode::Create:
      h = OpenHandle(path, kReadWrite, 0, CREATE_ALWAYS);  // not shared with other openers
      if (h == INVALID_HANDLE_VALUE) throw EFCreateError(CreateMessage(path, ::GetLastError()));
      break;
    case Mode::Append:
      h = OpenHandle(path, kReadWrite, FILE_SHARE_READ, OPEN_EXISTING);  // others may read, not write
      if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        // A missing file (or directory) is created as with Create, which reports its own failure.
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) throw EFOpenError(OpenMessage(path, e));
        h = OpenHandle(path, kReadWrite, 0, CREATE_ALWAYS);
        if (h == INVALID_HANDLE_VALUE) throw EFCreateError(CreateMessage(path, ::GetLastError()));
      }
      break;
    case Mode::Read:
      h = OpenHandle(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
      if (h == INVALID_HANDLE_VALUE) throw EFOpenError(OpenMessage(path, ::GetLastError()));
      break;
  }
  impl_->h = h;
  if (mode == Mode::Append) {
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(h, zero, nullptr, FILE_END)) {
      const DWORD e = ::GetLastError();
      ::CloseHandle(h);
      impl_->h = INVALID_HANDLE_VALUE;
      throw EFOpenError(OpenMessage(path, e));
    }
  }
}

TFileStream::TFileStream(const std::string& path, std::intptr_t handle)
    : path_(path), impl_(std::make_unique<Impl>()) {
  impl_->h = reinterpret_cast<HANDLE>(handle);
}

TFileStream::~TFileStream() {
  if (impl_ && impl_->h != INVALID_HANDLE_VALUE) ::CloseHandle(impl_->h);
}

size_t TFileStream::Read(void* buffer, size_t count) {
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(impl_->h, p + done, chunk, &got, nullptr)) {
      if (done > 0) break;
      throw EReadError("Stream read error");
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

size_t TFileStream::Write(const void* buffer, size_t count) {
  const char* p = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(impl_->h, p + done, chunk, &put, nullptr)) {
      // Full (ERROR_DISK_FULL), over quota or failing: the system's reason, not a bare short count.
      // ERROR_ACCESS_DENIED: opened for reading, stores nothing.
      const DWORD error = ::GetLastError();
      if (error == ERROR_ACCESS_DENIED) break;
      throw EWriteError(WriteMessage(path_, error));
    }
    if (put == 0) break;
    done += put;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
  const DWORD method = origin == SeekOrigin::Beginning ? FILE_BEGIN
                       : origin == SeekOrigin::Current ? FILE_CURRENT
                                                       : FILE_END;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER result{};
  if (!::SetFilePointerEx(impl_->h, distance, &result, method)) throw EStreamError("Invalid stream position");
  return result.QuadPart;
}

void TFileStream::SetSize(int64_t newSize) {
  const int64_t pos = Position();
  SetPosition(newSize);
  if (!::SetEndOfFile(impl_->h)) {
    const DWORD e = ::GetLastError();
    SetPosition(pos);
    throw EStreamError("Cannot set stream size: " + SysErrorMessage(static_cast<int>(e)));
  }
  SetPosition(pos < newSize ? pos : newSize);
}

std::intptr_t TFileStream::NativeHandle() const { return reinterpret_cast<std::intptr_t>(impl_->h); }

// Nothing to pace: Windows offers no write-back control of a range of a file.
void TFileStream::WroteThroughHandle(size_t) {}

void TFileStream::SetWriteBehind(bool) {}

void TFileStream::FlushToDisk() {
  if (!::FlushFileBuffers(impl_->h)) throw EWriteError(WriteMessage(path_, ::GetLastError()));
}

void TFileStream::Close() {
  if (impl_->h == INVALID_HANDLE_VALUE) return;
  const HANDLE h = impl_->h;
  impl_->h = INVALID_HANDLE_VALUE;
  if (!::CloseHandle(h)) throw EWriteError(WriteMessage(path_, ::GetLastError()));
}

std::string ExpandFileName(const std::string& path) {
  if (path.empty()) return ExpandFileName(".");
  const std::wstring wide = Widen(path);
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return path;
    if (n < buffer.size()) return Narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(n + 1);
  }
}

std::string ExtractFilePath(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsDelimiter(path[i - 1])) return path.substr(0, i);
  }
  return std::string();
}

bool FileExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DeleteFile(const std::string& path) { return ::DeleteFileW(SystemPath(path).c_str()) != 0; }

void ReplaceFile(const std::string& source, const std::string& target) {
  // WRITE_THROUGH only makes a move across volumes (a copy, then a delete) wait until the copy is on
  // the disk. A rename within a volume is journaled by NTFS, atomic after a crash but not promised
  // durable on return: that takes a flush of the file's handle (TReplacementFile::Commit).
  if (!::MoveFileExW(SystemPath(source).c_str(), SystemPath(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw EFCreateError(CreateMessage(target, ::GetLastError()));
  }
}

namespace {

// The named form of a replacement file: "<target>.<pid>-<6 hex>.tmp". The process id lets a later run
// tell a dead process's leftover from a file still being written.
std::string TempSuffix(unsigned tag) {
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%lu-%06x.tmp", static_cast<unsigned long>(::GetCurrentProcessId()),
                tag & 0xFFFFFFu);
  return suffix;
}

// The process id in `entry` when it is a replacement file's name for `targetName`, else 0.
unsigned long TempOwner(const std::string& entry, const std::string& targetName) {
  if (entry.size() <= targetName.size() + 1 ||
      _strnicmp(entry.c_str(), targetName.c_str(), targetName.size()) != 0 || entry[targetName.size()] != '.')
    return 0;
  const std::string rest = entry.substr(targetName.size() + 1);
  unsigned long pid = 0;
  unsigned tag = 0;
  int used = 0;
  if (std::sscanf(rest.c_str(), "%lu-%6x.tmp%n", &pid, &tag, &used) != 2 ||
      static_cast<size_t>(used) != rest.size() || rest.size() < 13 || rest[rest.size() - 11] != '-')
    return 0;
  return pid;
}

// Whether the process `pid` is gone: no such process, or one that has ended (a handle to it may still
// be held somewhere).
bool ProcessGone(unsigned long pid) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// Removes the replacement files of `target` whose process is gone; those of a live process stay.
void RemoveDeadTemps(const std::string& target) {
  const std::string folder = ExtractFilePath(target);
  const std::string targetName = target.substr(folder.size());
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(SystemPath(target + ".*-*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  const unsigned long self = ::GetCurrentProcessId();
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
    const std::string name = Narrow(found.cFileName);
    const unsigned long pid = TempOwner(name, targetName);
    if (pid == 0 || pid == self || !ProcessGone(pid)) continue;
    ::DeleteFileW(SystemPath(folder + name).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// Marks the open file for deletion when its last handle closes.
void DeleteOnClose(HANDLE h) {
  // Its one member is named DeleteFile, which windows.h renamed above: set it by position.
  FILE_DISPOSITION_INFO disposition{TRUE};
  ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

// Errors of a rename onto a file that another program holds open (a virus scanner, an indexer, a reader
// that did not share delete) or runs: worth waiting for, or stepping around.
bool InUse(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

// How long a target in use is waited for, in all, and the pauses between tries (doubling up to the
// cap): scanners let go within a second or two.
constexpr std::chrono::milliseconds kInUseWait{5000};
constexpr DWORD kInUseFirstPauseMs = 50;
constexpr DWORD kInUsePauseCapMs = 1000;

std::function<void()>& InUseWaitObserver() {
  static std::function<void()> observer;
  return observer;
}

// Paces the tries against a target in use; Wait is false once the time is up.
class TInUseWait {
 public:
  bool Wait() {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (InUseWaitObserver()) InUseWaitObserver()();
    ::Sleep(static_cast<DWORD>(std::min<int64_t>(left.count(), pause_)));
    pause_ = std::min(pause_ * 2, kInUsePauseCapMs);
    return true;
  }

 private:
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + kInUseWait;
  DWORD pause_ = kInUseFirstPauseMs;
};

std::string InUseMessage(const std::string& target, DWORD error) {
  return "Cannot create file \"" + ExpandFileName(target) + "\". It is in use by another program (" +
         SysErrorMessage(static_cast<int>(error)) + ")";
}

// A read-only file or a folder refuses a replace for good: neither waited for nor stepped around.
bool RefusesForGood(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0;
}

// The names an old file steps aside to: "<target>.old", then "<target>.old.1" to "<target>.old.99".
std::string AsideName(const std::string& target, int number) {
  return number == 0 ? target + ".old" : target + ".old." + std::to_string(number);
}

bool IsAsideName(const std::string& entry, const std::string& targetName) {
  const std::string stem = targetName + ".old";
  if (entry.size() < stem.size() || _strnicmp(entry.c_str(), stem.c_str(), stem.size()) != 0) return false;
  const std::string rest = entry.substr(stem.size());
  if (rest.empty()) return true;
  return rest.size() >= 2 && rest.size() <= 3 && rest[0] == '.' &&
         rest.find_first_not_of("0123456789", 1) == std::string::npos;
}

// Removes the old files that earlier replaces put aside and nobody uses any more; one still running
// (or open without delete sharing) refuses the delete and stays. Only while the target itself is there:
// an aside beside a missing target is the last copy of it (a replace cut between its two renames).
void RemoveUnusedAsides(const std::string& target) {
  if (::GetFileAttributesW(SystemPath(target).c_str()) == INVALID_FILE_ATTRIBUTES) return;
  const std::string folder = ExtractFilePath(target);
  const std::string targetName = target.substr(folder.size());
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(SystemPath(target + ".old*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
    const std::string name = Narrow(found.cFileName);
    if (IsAsideName(name, targetName)) ::DeleteFileW(SystemPath(folder + name).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// Renames `target` to the first free aside name. False with the system's error when it cannot be
// moved (held without delete sharing) or no name is free.
bool MoveAside(const std::string& target, std::string& aside, DWORD& error) {
  const std::wstring from = SystemPath(target);
  for (int number = 0; number < 100; ++number) {
    aside = AsideName(target, number);
    // No REPLACE_EXISTING: a name that is taken stays as it is.
    if (::MoveFileExW(from.c_str(), SystemPath(aside).c_str(), 0)) return true;
    error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

}  // namespace

struct TReplacementFile::Impl {
  HANDLE h = INVALID_HANDLE_VALUE;  // handed to the stream
  bool committed = false;
  bool discarded = false;
};

namespace {

// The live replacement files, for DiscardReplacementFiles.
std::mutex& LiveLock() {
  static std::mutex lock;
  return lock;
}
std::set<void*>& Live() {
  static std::set<void*> live;
  return live;
}

}  // namespace

std::unique_ptr<TReplacementFile::Impl> TReplacementFile::Create(const std::string& target) {
  const std::string full = ExpandFileName(target);
  RemoveDeadTemps(full);
  RemoveUnusedAsides(full);
  auto impl = std::make_unique<Impl>();
  static std::atomic<unsigned> counter{0};
  std::mt19937 random(static_cast<unsigned>(std::random_device{}()) ^
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      static_cast<unsigned>(::GetCurrentProcessId()));
  DWORD lastError = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned tag = random() ^ (counter.fetch_add(1) * 2654435761u);
    // DELETE: the rename and the removal go through this handle. Shared for reading only: nobody else
    // writes, renames or deletes the file while it is open. A reparse point is never followed.
    const HANDLE h = ::CreateFileW(SystemPath(full + TempSuffix(tag)).c_str(),
                                   GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      impl->h = h;
      return impl;
    }
    lastError = ::GetLastError();
    if (lastError != ERROR_FILE_EXISTS && lastError != ERROR_ALREADY_EXISTS) break;
  }
  throw EFCreateError(CreateMessage(target, lastError));
}

TReplacementFile::TReplacementFile(const std::string& target) : TReplacementFile(target, Create(target)) {}

TReplacementFile::TReplacementFile(const std::string& target, std::unique_ptr<Impl> impl)
    : TFileStream(ExpandFileName(target), reinterpret_cast<std::intptr_t>(impl->h)),
      target_(ExpandFileName(target)),
      impl_(std::move(impl)) {
  std::lock_guard<std::mutex> lock(LiveLock());
  Live().insert(impl_.get());
}

TReplacementFile::~TReplacementFile() {
  std::lock_guard<std::mutex> lock(LiveLock());
  Live().erase(impl_.get());
  // The stream closes the handle after this, and the file goes with it.
  if (!impl_->committed && !impl_->discarded) DeleteOnClose(impl_->h);
}

void DiscardReplacementFiles() {
  std::lock_guard<std::mutex> lock(LiveLock());
  for (void* live : Live()) {
    auto* impl = static_cast<TReplacementFile::Impl*>(live);
    if (impl->committed || impl->discarded) continue;
    DeleteOnClose(impl->h);
    impl->discarded = true;
  }
}

void TReplacementFile::Commit() {
  FlushToDisk();
  const std::wstring name = SystemPath(target_);
  // FILE_RENAME_INFO ends in the name's first character; the rest of the name follows it.
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + (name.size() + 1) * sizeof(WCHAR));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(WCHAR));
  std::copy(name.c_str(), name.c_str() + name.size() + 1, info->FileName);
  const auto renameIn = [&] {
    return ::SetFileInformationByHandle(impl_->h, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) !=
           0;
  };
  TInUseWait wait;
  for (;;) {
    DWORD error = 0;
    {
      std::lock_guard<std::mutex> lock(LiveLock());
      if (impl_->discarded) throw EFCreateError(CreateMessage(target_, ERROR_OPERATION_ABORTED));
      if (renameIn()) {
        impl_->committed = true;
        break;
      }
      error = ::GetLastError();
      if (error == ERROR_ACCESS_DENIED && RefusesForGood(target_))
        throw EFCreateError(CreateMessage(target_, error));
      // A running program's file cannot be replaced but can be renamed (so can one held open with delete
      // sharing): the old file steps aside, still running, and this one takes its name.
      std::string aside;
      if (InUse(error) && MoveAside(target_, aside, error)) {
        if (renameIn()) {
          impl_->committed = true;
          break;
        }
        error = ::GetLastError();
        ::MoveFileExW(SystemPath(aside).c_str(), name.c_str(), 0);  // the old file back in its place
      }
    }
    if (!InUse(error)) throw EFCreateError(CreateMessage(target_, error));
    // Held without delete sharing, the file can be neither replaced nor renamed: only waiting helps.
    if (!wait.Wait()) throw EFileInUseError(InUseMessage(target_, error));
  }
  // NTFS journals the rename: after a crash the file has the old name or the new one, never neither.
  // Flushing the handle commits the file's metadata, its new name included; there is no folder to
  // flush as on POSIX.
  if (!::FlushFileBuffers(impl_->h)) throw EFCreateError(CreateMessage(target_, ::GetLastError()));
}

namespace {

// 0 when `target` can be replaced now, else the system's error.
DWORD TryReplaceable(const std::string& target) {
  // Opening for writing refuses a read-only file or one its user may not write, as the replace would;
  // OPEN_EXISTING makes no file where there is none, and nothing is written.
  HANDLE h = OpenHandle(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        OPEN_EXISTING);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return 0;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) {
    const std::string folder = ExtractFilePath(ExpandFileName(target));
    const DWORD attributes = ::GetFileAttributesW(SystemPath(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? ERROR_DIRECTORY : 0;
  }
  if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) return error;
  // In use: still replaceable when it can be renamed aside (a running program, a reader that shares
  // delete), which takes no more than the right to delete.
  h = ::CreateFileW(SystemPath(target).c_str(), DELETE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  ::CloseHandle(h);
  return 0;
}

}  // namespace

void SetInUseWaitObserver(std::function<void()> observer) { InUseWaitObserver() = std::move(observer); }

void ProbeReplaceable(const std::string& target) {
  TInUseWait wait;
  for (;;) {
    const DWORD error = TryReplaceable(target);
    if (error == 0) return;
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)
      throw EFCreateError(CreateMessage(target, error));
    if (!wait.Wait()) throw EFileInUseError(InUseMessage(target, error));
  }
}

std::string CreateSiblingTempFile(const std::string& path) {
  const std::string full = ExpandFileName(path);
  const std::string base = full + ".";
  static std::atomic<unsigned> counter{0};
  std::mt19937 random(static_cast<unsigned>(std::random_device{}()) ^
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      static_cast<unsigned>(::GetCurrentProcessId()));
  DWORD lastError = ERROR_FILE_EXISTS;
  // CREATE_NEW makes the name ours alone.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned tag = (random() ^ (counter.fetch_add(1) * 2654435761u)) & 0xFFFFFFu;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06x.tmp", tag);
    const std::string candidate = base + suffix;
    const HANDLE h = OpenHandle(candidate, GENERIC_WRITE, 0, CREATE_NEW);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      return candidate;
    }
    lastError = ::GetLastError();
    if (lastError != ERROR_FILE_EXISTS && lastError != ERROR_ALREADY_EXISTS) break;
  }
  throw EFCreateError(CreateMessage(path, lastError));
}

std::string SysErrorMessage(int systemErrorNumber) {
  wchar_t buffer[512] = {};
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(systemErrorNumber), 0, buffer, 512, nullptr);
  std::string text =
      n > 0 ? Narrow(std::wstring_view(buffer, n)) : "System error " + std::to_string(systemErrorNumber);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.'))
    text.pop_back();
  return text;
}

std::string PathDelimiter() { return "\\"; }

}  // namespace rtl
