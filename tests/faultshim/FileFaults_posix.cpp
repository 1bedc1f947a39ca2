// Failing disk, preloaded: QUARVEL_FAULT_DIR names a folder, QUARVEL_FAULT "<call>:<errno>" the call
// that fails on it and how. Calls: write (also pwrite and splice into such a file), fsync (also
// fdatasync), close, sync_file_range (a write-back error met while writing), rename (renameat,
// renameat2, rename within the folder), dirfsync (the flush of the folder itself), tmpfile (an
// unnamed file opened in the folder: a file system without them). Errnos: EIO, ENOSPC, EDQUOT, EFBIG,
// EXDEV, EOPNOTSUPP. A failing close still closes the descriptor, as the system does.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Kind { Regular, Folder, Other };

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The errno of the fault configured for `call`, 0 when that call is to go through.
int FaultFor(const char* call) {
  const char* fault = ::getenv("QUARVEL_FAULT");
  if (fault == nullptr) return 0;
  const char* colon = ::strchr(fault, ':');
  if (colon == nullptr || ::strncmp(fault, call, static_cast<size_t>(colon - fault)) != 0 ||
      ::strlen(call) != static_cast<size_t>(colon - fault))
    return 0;
  const char* name = colon + 1;
  if (::strcmp(name, "EIO") == 0) return EIO;
  if (::strcmp(name, "ENOSPC") == 0) return ENOSPC;
  if (::strcmp(name, "EDQUOT") == 0) return EDQUOT;
  if (::strcmp(name, "EFBIG") == 0) return EFBIG;
  if (::strcmp(name, "EXDEV") == 0) return EXDEV;
  if (::strcmp(name, "EOPNOTSUPP") == 0) return EOPNOTSUPP;
  return 0;
}

// Whether `path` is the folder (Folder) or a file in it (Regular).
Kind KindOfPath(const char* path) {
  const char* dir = ::getenv("QUARVEL_FAULT_DIR");
  if (dir == nullptr || path == nullptr) return Kind::Other;
  const size_t n = ::strlen(dir);
  if (::strncmp(path, dir, n) != 0) return Kind::Other;
  if (path[n] == '\0') return Kind::Folder;
  return path[n] == '/' && ::strchr(path + n + 1, '/') == nullptr ? Kind::Regular : Kind::Other;
}

Kind KindOfDescriptor(int fd) {
  char link[64];
  char path[4096];
  ::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return Kind::Other;
  path[n] = '\0';
  return KindOfPath(path);
}

int Fails(const char* call, int fd, Kind kind) {
  const int error = FaultFor(call);
  return error != 0 && KindOfDescriptor(fd) == kind ? error : 0;
}

}  // namespace

extern "C" {

int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, unsigned));
    va_end(args);
  }
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    if (const int error = Fails("tmpfile", dir, Kind::Folder)) {
      errno = error;
      return -1;
    }
  }
  return Next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  if (const int error = Fails("write", fd, Kind::Regular)) {
    errno = error;
    return -1;
  }
  return Next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t at) {
  if (const int error = Fails("write", fd, Kind::Regular)) {
    errno = error;
    return -1;
  }
  return Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, buffer, count, at);
}

ssize_t splice(int in, loff_t* inAt, int out, loff_t* outAt, size_t count, unsigned flags) {
  if (const int error = Fails("write", out, Kind::Regular)) {
    errno = error;
    return -1;
  }
  return Next<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned)>("splice")(in, inAt, out, outAt,
                                                                                   count, flags);
}

int fsync(int fd) {
  int error = Fails("fsync", fd, Kind::Regular);
  if (error == 0) error = Fails("dirfsync", fd, Kind::Folder);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return Next<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  if (const int error = Fails("fsync", fd, Kind::Regular)) {
    errno = error;
    return -1;
  }
  return Next<int (*)(int)>("fdatasync")(fd);
}

int sync_file_range(int fd, off64_t at, off64_t count, unsigned flags) {
  if (const int error = Fails("sync_file_range", fd, Kind::Regular)) {
    errno = error;
    return -1;
  }
  return Next<int (*)(int, off64_t, off64_t, unsigned)>("sync_file_range")(fd, at, count, flags);
}

int close(int fd) {
  const int error = Fails("close", fd, Kind::Regular);
  const int rc = Next<int (*)(int)>("close")(fd);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return rc;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  if (const int error = Fails("rename", toDir, Kind::Folder)) {
    errno = error;
    return -1;
  }
  return Next<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if (const int error = Fails("rename", toDir, Kind::Folder)) {
    errno = error;
    return -1;
  }
  return Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromDir, from, toDir, to,
                                                                                  flags);
}

int rename(const char* from, const char* to) {
  if (const int error = FaultFor("rename"); error != 0 && KindOfPath(to) == Kind::Regular) {
    errno = error;
    return -1;
  }
  return Next<int (*)(const char*, const char*)>("rename")(from, to);
}

}  // extern "C"
