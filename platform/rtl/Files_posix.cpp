// POSIX file backend: TFileStream over open/read/write and the file-system functions.
//
// POSIX has no share modes: the "not shared" and "others may read" parts of the open modes are not
// enforced here (advisory locks would bind only cooperating programs).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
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

TFileStream::TFileStream(const std::string& path, std::intptr_t handle)
    : path_(path), impl_(std::make_unique<Impl>()) {
  impl_->fd = static_cast<int>(handle);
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
    } else if (n < 0 && errno != EBADF) {  // EBADF: opened for reading, stores nothing
      // Full, over quota, failing or over the size limit: the system's reason, not a bare short count
      // (a transfer would otherwise end with the server's reply to the broken connection).
      const int error = errno;
      impl_->NoteWritten(done);
      throw EWriteError(WriteMessage(path_, error));
    } else {
      break;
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

namespace {

// The named form of a replacement file: "<target name>.<pid>-<6 hex>.tmp". The process id lets a later
// run tell a dead process's leftover from a file still being written.
std::string TempName(const std::string& targetName, unsigned tag) {
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%ld-%06x.tmp", static_cast<long>(::getpid()), tag & 0xFFFFFFu);
  return targetName + suffix;
}

// The process id in `entry` when it is a replacement file's name for `targetName`, else 0.
long TempOwner(const std::string& entry, const std::string& targetName) {
  if (entry.size() <= targetName.size() + 1 || entry.compare(0, targetName.size(), targetName) != 0 ||
      entry[targetName.size()] != '.')
    return 0;
  const std::string rest = entry.substr(targetName.size() + 1);
  long pid = 0;
  unsigned tag = 0;
  int used = 0;
  if (std::sscanf(rest.c_str(), "%ld-%6x.tmp%n", &pid, &tag, &used) != 2 ||
      static_cast<size_t>(used) != rest.size() || rest.size() < 13 || rest[rest.size() - 11] != '-')
    return 0;
  return pid > 0 ? pid : 0;
}

// A write lock on the whole file, held by the open file description for as long as it is open (in any
// process, any pid namespace, and on NFS through the server): the mark of a file still being written.
// Returns 0, or the errno (EAGAIN / EACCES: someone holds it).
int LockWhole(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

// Whether the replacement file `entry` is abandoned: nobody holds its lock, or, on a file system
// without such locks, its process is gone.
bool Abandoned(int folder, const char* entry, long pid) {
  const int fd = ::openat(folder, entry, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const int error = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? LockWhole(fd) : EAGAIN;
  ::close(fd);
  if (error == 0) return true;
  if (error == EAGAIN || error == EACCES) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the replacement files of `targetName` that were abandoned (their process killed). One still
// being written, by this or any other process, stays.
void RemoveDeadTemps(int folder, const std::string& targetName) {
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  const long self = static_cast<long>(::getpid());
  while (const dirent* entry = ::readdir(dir)) {
    const long pid = TempOwner(entry->d_name, targetName);
    if (pid == 0 || pid == self) continue;
    if (Abandoned(folder, entry->d_name, pid)) ::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(dir);
}

std::mt19937 TagSource() {
  return std::mt19937(static_cast<unsigned>(std::random_device{}()) ^
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
}

// The permission bits a new file gets here: 0666 less the umask. Read from the process's status, as
// setting the umask to read it would race with other threads creating files.
mode_t NewFileMode() {
  mode_t mask = 022;
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(status);
  }
  return 0666 & ~mask;
}

}  // namespace

struct TReplacementFile::Impl {
  int folder = -1;
  int fd = -1;             // handed to the stream
  std::string name;        // in the folder; empty while the file has none
  std::string targetName;  // in the folder
  bool committed = false;
  bool discarded = false;

  // Whether `entry` in the folder is this descriptor's file (not a name swapped in meanwhile).
  bool IsOurs(const std::string& entry) const {
    struct stat mine {};
    struct stat there {};
    return ::fstat(fd, &mine) == 0 && ::fstatat(folder, entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
  }

  // Removes the file's name, if it has one and it is still this file.
  void RemoveName() {
    if (!name.empty() && IsOurs(name)) ::unlinkat(folder, name.c_str(), 0);
    name.clear();
  }
};

namespace {

// The live replacement files, for DiscardReplacementFiles; the lock also keeps a name from being
// given or taken while they are discarded.
std::mutex& LiveLock() {
  static std::mutex lock;
  return lock;
}
std::set<void*>& Live() {
  static std::set<void*> live;
  return live;
}

// A folder that refuses O_TMPFILE says so with one of these: the named form is used there.
bool NoUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT || error == ENOSYS;
}

}  // namespace

std::unique_ptr<TReplacementFile::Impl> TReplacementFile::Create(const std::string& target) {
  const std::string full = ExpandFileName(target);
  auto impl = std::make_unique<Impl>();
  std::string folder = ExtractFilePath(full);
  if (folder.empty()) folder = ".";
  impl->targetName = FileNamePart(full);
  impl->folder = OpenFile(folder, O_RDONLY | O_DIRECTORY);
  if (impl->folder < 0) throw EFCreateError(CreateMessage(target, errno));
  RemoveDeadTemps(impl->folder, impl->targetName);
  // 0600 from the start: nobody else reads the bytes while they arrive; Commit sets the final mode.
  int fd;
  do {
    fd = ::openat(impl->folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    impl->fd = fd;
    LockWhole(fd);  // the mark of a live file, once it has a name
    return impl;
  }
  int lastError = errno;
  if (NoUnnamedFiles(lastError)) {
    std::mt19937 random = TagSource();
    std::lock_guard<std::mutex> lock(LiveLock());
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string candidate = TempName(impl->targetName, static_cast<unsigned>(random()));
      do {
        fd = ::openat(impl->folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        impl->fd = fd;
        impl->name = candidate;
        LockWhole(fd);
        return impl;
      }
      lastError = errno;
      if (lastError != EEXIST) break;
    }
  }
  ::close(impl->folder);
  throw EFCreateError(CreateMessage(target, lastError));
}

TReplacementFile::TReplacementFile(const std::string& target) : TReplacementFile(target, Create(target)) {}

TReplacementFile::TReplacementFile(const std::string& target, std::unique_ptr<Impl> impl)
    : TFileStream(ExpandFileName(target), impl->fd), target_(ExpandFileName(target)), impl_(std::move(impl)) {
  std::lock_guard<std::mutex> lock(LiveLock());
  Live().insert(impl_.get());
}

TReplacementFile::~TReplacementFile() {
  std::lock_guard<std::mutex> lock(LiveLock());
  Live().erase(impl_.get());
  if (!impl_->committed && !impl_->discarded) impl_->RemoveName();
  ::close(impl_->folder);
}

void DiscardReplacementFiles() {
  std::lock_guard<std::mutex> lock(LiveLock());
  for (void* live : Live()) {
    auto* impl = static_cast<TReplacementFile::Impl*>(live);
    if (impl->committed || impl->discarded) continue;
    impl->RemoveName();
    impl->discarded = true;
  }
}

void TReplacementFile::Commit() {
  Impl& f = *impl_;
  FlushToDisk();
  // Some file systems (NFS) report a lost write only when a descriptor closes, and they do it for
  // every descriptor of the file: a second one is closed to hear it while the rename can still be
  // refused.
  if (const int second = ::fcntl(f.fd, F_DUPFD_CLOEXEC, 0); second < 0) {
    throw EWriteError(WriteMessage(target_, errno));
  } else if (::close(second) != 0 && errno != EINTR) {
    throw EWriteError(WriteMessage(target_, errno));
  }
  struct stat old {};
  mode_t mode;
  if (::fstatat(f.folder, f.targetName.c_str(), &old, 0) == 0) {
    mode = old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
  } else if (errno == ENOENT) {
    mode = NewFileMode();  // no old file, or a link to none
  } else {
    throw EFCreateError(CreateMessage(target_, errno));
  }
  if (::fchmod(f.fd, mode) != 0) throw EFCreateError(CreateMessage(target_, errno));
  {
    std::lock_guard<std::mutex> lock(LiveLock());
    if (f.discarded) throw EFCreateError(CreateMessage(target_, ECANCELED));
    if (f.name.empty()) {
      // An unnamed file gets a name of its own first: linkat cannot replace an existing name, rename
      // can. The name lives only until the rename below, and carries the pid for a later cleanup.
      const std::string self = "/proc/self/fd/" + std::to_string(f.fd);
      std::mt19937 random = TagSource();
      int error = EEXIST;
      for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        const std::string candidate = TempName(f.targetName, static_cast<unsigned>(random()));
        if (::linkat(AT_FDCWD, self.c_str(), f.folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            ::linkat(f.fd, "", f.folder, candidate.c_str(), AT_EMPTY_PATH) == 0) {
          f.name = candidate;
          error = 0;
        } else {
          error = errno;
        }
      }
      if (error != 0) throw EFCreateError(CreateMessage(target_, error));
    } else if (!f.IsOurs(f.name)) {
      // The name must still lead to this file: one swapped in since would be installed unchecked.
      throw EFCreateError(CreateMessage(target_, ESTALE));
    }
    if (::renameat(f.folder, f.name.c_str(), f.folder, f.targetName.c_str()) != 0) {
      const int error = errno;
      f.RemoveName();
      throw EFCreateError(CreateMessage(target_, error));
    }
    f.name.clear();
    f.committed = true;
  }
  if (SyncDescriptor(f.folder) != 0 && errno != EINVAL && errno != ENOTSUP)
    throw EFCreateError(CreateMessage(target_, errno));
}

void ProbeReplaceable(const std::string& target) {
  // Looked at, never opened: an existing file is left as it is, none is made (a dangling link neither).
  const std::string full = ExpandFileName(target);
  std::string folder = ExtractFilePath(full);
  if (folder.empty()) folder = ".";
  struct stat st {};
  if (::lstat(full.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw EFCreateError(CreateMessage(target, EISDIR));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) throw EFCreateError(CreateMessage(target, EINVAL));
    // A file its user may not write is not replaced behind that protection.
    if (::access(full.c_str(), W_OK) != 0 && errno != ENOENT)
      throw EFCreateError(CreateMessage(target, errno));
  } else if (errno != ENOENT) {
    throw EFCreateError(CreateMessage(target, errno));
  }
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
