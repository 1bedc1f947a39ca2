// SingleInstance_posix.cpp: an flock on a file in the user's runtime directory. flock, not fcntl: an
// fcntl lock belongs to the process, so a second holder in the same process would never be refused.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/rtl/Environment.h"
#include "updater/SingleInstance.h"

struct TSingleInstance::Impl {
  std::string path;
  int fd = -1;
};

namespace {

std::string LockPath(const std::string& name) {
  const std::optional<std::string> runtime = rtl::EnvironmentValue("XDG_RUNTIME_DIR");
  if (runtime && !runtime->empty()) return *runtime + "/" + name + ".lock";
  // A shared directory: the user id keeps users apart, and O_NOFOLLOW a planted link out.
  const std::optional<std::string> tmp = rtl::EnvironmentValue("TMPDIR");
  return (tmp && !tmp->empty() ? *tmp : std::string("/tmp")) + "/" + name + "-" + std::to_string(getuid()) +
         ".lock";
}

int LockNonBlocking(int fd) {
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

TSingleInstance::TSingleInstance(const std::string& name) : impl_(std::make_unique<Impl>()) {
  impl_->path = LockPath(name);
  // The holder removes the file when it lets go. A run that opened the file just before that would lock
  // a file no longer there while a third run locks a new one: a lock counts only while the path still
  // names the locked file, else the open is tried again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int fd = open(impl_->path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    if (LockNonBlocking(fd) != 0) {
      if (errno == EWOULDBLOCK) acquired_ = false;
      close(fd);
      return;
    }
    struct stat locked {};
    struct stat named {};
    if (fstat(fd, &locked) == 0 && stat(impl_->path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino) {
      impl_->fd = fd;
      return;
    }
    close(fd);
  }
}

TSingleInstance::~TSingleInstance() {
  if (impl_->fd < 0) return;
  unlink(impl_->path.c_str());
  close(impl_->fd);
}
