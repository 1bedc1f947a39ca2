// POSIX file backend: TFileStream over open/read/write and the file-system functions.
//
// POSIX has no share modes: the "not shared" and "others may read" parts of the open modes are not
// enforced here (advisory locks would bind only cooperating programs).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/ReplacementFile.h"

namespace rtl {

namespace {

// strerror_r comes in two flavours (XSI returns int, GNU returns the text); both are handled.
[[maybe_unused]] std::string ErrorText(int rc, const char* buffer) {
  return rc == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] std::string ErrorText(const char* text, const char*) { return text != nullptr ? text : ""; }

std::string CreateMessage(const std::string& path, int error) {
  return "Cannot create file \"" + ExpandFileName(path) + "\". " + SysErrorMessage(error);
}

std::string OpenMessage(const std::string& path, int error) {
  return "Cannot open file \"" + ExpandFileName(path) + "\". " + SysErrorMessage(error);
}

// A directory opens read-only on POSIX; as a file stream it is an error, as on Windows.
bool IsDirectoryHandle(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenFile(const std::string& path, int flags) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

std::string WriteMessage(const std::string& path, int error) {
  return "Cannot write file \"" + ExpandFileName(path) + "\". " + SysErrorMessage(error);
}

// fsync, repeated when a signal interrupts it.
int SyncDescriptor(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// A rename is only durable once the folder holding the name is flushed. A file system that cannot
// flush a folder says EINVAL (or ENOTSUP): it keeps names durable by other means, nothing to report.
int SyncFolderOf(const std::string& path) {
  std::string folder = ExtractFilePath(ExpandFileName(path));
  if (folder.empty()) folder = ".";
  const int fd = OpenFile(folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  const int rc = SyncDescriptor(fd);
  const int error = rc == 0 ? 0 : errno;
  ::close(fd);
  return error == EINVAL || error == ENOTSUP ? 0 : error;
}

std::string FileNamePart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Write-behind: the stretch the system is asked to write at a time, and how many stretches may be
// under way before the oldest is waited for and dropped from the cache. Large enough to keep the
// disk's queue busy, small enough that the cache holds only a few of them.
constexpr int64_t kWriteBehindStretch = 8 << 20;
constexpr int64_t kWriteBehindInFlight = 2;

}  // namespace

struct TFileStream::Impl {
  int fd = -1;
  bool writeBehind = false;
  int64_t base = 0;      // the position where write-behind began
  int64_t written = 0;   // bytes written since
  int64_t started = 0;   // bytes handed to the disk since (whole stretches)
  int64_t finished = 0;  // bytes on the disk and dropped from the cache since (whole stretches)
  // A write-back failure met by the write-behind: the system reports it once, so it is kept for
  // FlushToDisk.
  int deferredError = 0;

  void NoteWritten(size_t count) {
    written += static_cast<int64_t>(count);
    if (writeBehind) WriteBehind();
  }

  void WriteBehind() {
    while (writeBehind && written - started >= kWriteBehindStretch) {
      // Starts the write-back of the stretch and returns at once.
      KeepError(::sync_file_range(fd, base + started, kWriteBehindStretch, SYNC_FILE_RANGE_WRITE));
      started += kWriteBehindStretch;
      if (started - finished > kWriteBehindInFlight * kWriteBehindStretch) {
        // The oldest stretch: wait until it is on the disk, then its pages (clean now) go back to the
        // system, which hands the same warm pages out again for the next stretch.
        KeepError(::sync_file_range(
            fd, base + finished, kWriteBehindStretch,
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER));
        ::posix_fadvise(fd, base + finished, kWriteBehindStretch, POSIX_FADV_DONTNEED);
        finished += kWriteBehindStretch;
      }
    }
  }

  // A lost write is kept for FlushToDisk; a file or system that offers no write-back control ends the
  // write-behind, and the final flush does all the work as without it.
  void KeepError(int rc) {
    if (rc == 0) return;
    const int e = errno;
    if (e == EIO || e == ENOSPC || e == EDQUOT) {
      if (deferredError == 0) deferredError = e;
    } else {
      writeBehind = false;
    }
  }
};

TFileStream::TFileStream(const std::string& path, Mode mode) : path_(path), impl_(std::make_unique<Impl>()) {
  int fd = -1;
  switch (mode) {
    case Mode::Create:
      fd = OpenFile(path, O_RDWR | O_CREAT | O_TRUNC);
      if (fd < 0) throw EFCreateError(CreateMessage(path, errno));
      break;
    case Mode::Append:
      fd = OpenFile(path, O_RDWR);
      if (fd < 0 && errno == ENOENT) {
        fd = OpenFile(path, O_RDWR | O_CREAT | O_TRUNC);
        if (fd < 0) throw EFCreateError(CreateMessage(path, errno));
      } else if (fd < 0) {
        throw EFOpenError(OpenMessage(path, errno));
      }
      break;
    case Mode::Read:
      fd = OpenFile(path, O_RDONLY);
      if (fd >= 0 && IsDirectoryHandle(fd)) {
        ::close(fd);
        throw EFOpenError(OpenMessage(path, EISDIR));
      }
      if (fd < 0) throw EFOpenError(OpenMessage(path, errno));
      break;
  }
  impl_->fd = fd;
  if (mode == Mode::Append && ::lseek(fd, 0, SEEK_END) < 0) {
    const int e = errno;
    ::close(fd);
    impl_->fd = -1;
    throw EFOpenError(OpenMessage(path, e));
  }
}

TFileStream::~TFileStream() {
  if (impl_ && impl_->fd >= 0) ::close(impl_->fd);
}

size_t TFileStream::Read(void* buffer, size_t count) {
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(impl_->fd, p + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      if (done > 0) break;
      throw EReadError("Stream read error");
    }
  }
  return done;
}

size_t TFileStream::Write(const void* buffer, size_t count) {
  const char* p = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(impl_->fd, p + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // medium full or failing: the caller sees the short count
    }
  }
  impl_->NoteWritten(done);
  return done;
}

std::intptr_t TFileStream::NativeHandle() const { return impl_->fd; }

void TFileStream::WroteThroughHandle(size_t count) { impl_->NoteWritten(count); }

void TFileStream::SetWriteBehind(bool on) {
  if (on && !impl_->writeBehind) {
    const off_t pos = ::lseek(impl_->fd, 0, SEEK_CUR);
    impl_->base = pos < 0 ? 0 : static_cast<int64_t>(pos);
    impl_->written = impl_->started = impl_->finished = 0;
  }
  impl_->writeBehind = on;
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
  const int whence = origin == SeekOrigin::Beginning ? SEEK_SET
                     : origin == SeekOrigin::Current ? SEEK_CUR
                                                     : SEEK_END;
  const off_t pos = ::lseek(impl_->fd, static_cast<off_t>(offset), whence);
  if (pos < 0) throw EStreamError("Invalid stream position");
  return static_cast<int64_t>(pos);
}

void TFileStream::SetSize(int64_t newSize) {
  const int64_t pos = Position();
  int rc;
  do {
    rc = ::ftruncate(impl_->fd, static_cast<off_t>(newSize));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) throw EStreamError("Cannot set stream size: " + SysErrorMessage(errno));
  if (pos > newSize) SetPosition(newSize);
}

void TFileStream::FlushToDisk() {
  if (SyncDescriptor(impl_->fd) != 0) throw EWriteError(WriteMessage(path_, errno));
  if (impl_->deferredError != 0) throw EWriteError(WriteMessage(path_, impl_->deferredError));
}

void TFileStream::Close() {
  if (impl_->fd < 0) return;
  const int fd = impl_->fd;
  impl_->fd = -1;
  // The descriptor is gone whatever close says (retrying after EINTR could close another file's);
  // EINTR itself loses nothing.
  if (::close(fd) != 0 && errno != EINTR) throw EWriteError(WriteMessage(path_, errno));
}

std::string ExpandFileName(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    std::vector<char> cwd(4096);
    while (::getcwd(cwd.data(), cwd.size()) == nullptr && errno == ERANGE) cwd.resize(cwd.size() * 2);
    full = std::string(cwd.data()) + "/" + path;
  }
  // Normalise: drop "." and empty parts, resolve ".." textually (as the Windows call does).
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    const std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string result;
  for (const std::string& part : parts) {
    result.push_back('/');
    result.append(part);
  }
  if (parts.empty() || (full.size() > 1 && full.back() == '/')) result.push_back('/');
  return result;
}

std::string ExtractFilePath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

void ReplaceFile(const std::string& source, const std::string& target) {
  // The new file was created with the umask's permissions; it takes over those of the file it
  // replaces (an executable stays executable, a private file private). The set-id and sticky bits
  // are not carried over to bytes that came from elsewhere.
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) {
    if (::chmod(source.c_str(), old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) != 0)
      throw EFCreateError(CreateMessage(target, errno));
  } else if (errno != ENOENT) {
    throw EFCreateError(CreateMessage(target, errno));
  }
  if (::rename(source.c_str(), target.c_str()) != 0) throw EFCreateError(CreateMessage(target, errno));
  if (const int error = SyncFolderOf(target); error != 0) throw EFCreateError(CreateMessage(target, error));
}

struct TReplacementFile::Impl {
  int folder = -1;
  int fd = -1;
  std::string name;        // in the folder
  std::string targetName;  // in the folder
  bool committed = false;

  // Whether `entry` in the folder is this descriptor's file (not a name swapped in meanwhile).
  bool IsOurs(const std::string& entry) const {
    struct stat mine {};
    struct stat there {};
    return ::fstat(fd, &mine) == 0 && ::fstatat(folder, entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
  }
};

TReplacementFile::TReplacementFile(const std::string& target)
    : target_(ExpandFileName(target)), impl_(std::make_unique<Impl>()) {
  std::string folder = ExtractFilePath(target_);
  if (folder.empty()) folder = ".";
  impl_->targetName = FileNamePart(target_);
  impl_->folder = OpenFile(folder, O_RDONLY | O_DIRECTORY);
  if (impl_->folder < 0) throw EFCreateError(CreateMessage(target, errno));
  static std::atomic<unsigned> counter{0};
  std::mt19937 random(static_cast<unsigned>(std::random_device{}()) ^
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  int lastError = EEXIST;
  for (int attempt = 0; attempt < 100 && impl_->fd < 0; ++attempt) {
    const unsigned tag = (random() ^ (counter.fetch_add(1) * 2654435761u)) & 0xFFFFFFu;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%06x.tmp", tag);
    const std::string candidate = impl_->targetName + suffix;
    int fd;
    do {
      // 0666: the umask gives the file its usual permissions until Commit carries the target's over.
      fd = ::openat(impl_->folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      impl_->fd = fd;
      impl_->name = candidate;
      return;
    }
    lastError = errno;
    if (lastError != EEXIST) break;
  }
  ::close(impl_->folder);
  throw EFCreateError(CreateMessage(target, lastError));
}

TReplacementFile::~TReplacementFile() {
  if (!impl_->committed && impl_->IsOurs(impl_->name)) ::unlinkat(impl_->folder, impl_->name.c_str(), 0);
  ::close(impl_->fd);
  ::close(impl_->folder);
}

size_t TReplacementFile::Read(void* buffer, size_t count) {
  for (;;) {
    const ssize_t n = ::read(impl_->fd, buffer, count);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw EReadError("Cannot read file \"" + target_ + "\". " + SysErrorMessage(errno));
  }
}

size_t TReplacementFile::Write(const void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(impl_->fd, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EWriteError(WriteMessage(target_, errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

int64_t TReplacementFile::Seek(int64_t offset, SeekOrigin origin) {
  const int whence = origin == SeekOrigin::Beginning ? SEEK_SET
                     : origin == SeekOrigin::Current ? SEEK_CUR
                                                     : SEEK_END;
  const off_t at = ::lseek(impl_->fd, static_cast<off_t>(offset), whence);
  if (at < 0) throw EReadError("Cannot seek file \"" + target_ + "\". " + SysErrorMessage(errno));
  return at;
}

void TReplacementFile::SetSize(int64_t newSize) {
  if (::ftruncate(impl_->fd, static_cast<off_t>(newSize)) != 0)
    throw EWriteError(WriteMessage(target_, errno));
}

void TReplacementFile::FlushToDisk() {
  if (SyncDescriptor(impl_->fd) != 0) throw EWriteError(WriteMessage(target_, errno));
}

void TReplacementFile::Commit() {
  Impl& f = *impl_;
  struct stat old {};
  if (::fstatat(f.folder, f.targetName.c_str(), &old, 0) == 0) {
    if (::fchmod(f.fd, old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) != 0)
      throw EFCreateError(CreateMessage(target_, errno));
  } else if (errno != ENOENT) {
    throw EFCreateError(CreateMessage(target_, errno));
  }
  // The name must still lead to this file: one swapped in since would be installed unchecked.
  if (!f.IsOurs(f.name)) throw EFCreateError(CreateMessage(target_, ESTALE));
  if (::renameat(f.folder, f.name.c_str(), f.folder, f.targetName.c_str()) != 0)
    throw EFCreateError(CreateMessage(target_, errno));
  f.committed = true;
  if (SyncDescriptor(f.folder) != 0 && errno != EINVAL && errno != ENOTSUP)
    throw EFCreateError(CreateMessage(target_, errno));
}

void ProbeReplaceable(const std::string& target) {
  // Opened for writing without O_CREAT or O_TRUNC: an existing file is left as it is, none is made.
  const int fd = OpenFile(target, O_WRONLY | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    const bool directory = IsDirectoryHandle(fd);
    ::close(fd);
    if (directory) throw EFCreateError(CreateMessage(target, EISDIR));
  } else if (errno != ENOENT) {
    throw EFCreateError(CreateMessage(target, errno));
  }
  std::string folder = ExtractFilePath(ExpandFileName(target));
  if (folder.empty()) folder = ".";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) throw EFCreateError(CreateMessage(target, errno));
}

std::string CreateSiblingTempFile(const std::string& path) {
  const std::string full = ExpandFileName(path);
  const std::string base = ExtractFilePath(full) + FileNamePart(full) + ".";
  static std::atomic<unsigned> counter{0};
  std::mt19937 random(static_cast<unsigned>(std::random_device{}()) ^
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  int lastError = EEXIST;
  // O_EXCL makes the name ours alone; 0666 lets the umask give the final file its usual permissions.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned tag = (random() ^ (counter.fetch_add(1) * 2654435761u)) & 0xFFFFFFu;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06x.tmp", tag);
    const std::string candidate = base + suffix;
    const int fd = OpenFile(candidate, O_RDWR | O_CREAT | O_EXCL);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    lastError = errno;
    if (lastError != EEXIST) break;
  }
  throw EFCreateError(CreateMessage(path, lastError));
}

std::string SysErrorMessage(int systemErrorNumber) {
  char buffer[256] = {};
  std::string text = ErrorText(strerror_r(systemErrorNumber, buffer, sizeof buffer), buffer);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.'))
    text.pop_back();
  return text;
}

std::string PathDelimiter() { return "/"; }

}  // namespace rtl
