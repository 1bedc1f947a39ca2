// SingleInstance_posix.cpp: an flock on a file in the user's runtime directory. flock, not fcntl: an
// fcntl lock belongs to the process, so a second holder in the same process would never be refused.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/rtl/Environment.h"
#include "updater/SingleInstance.h"

struct TSingleInstance::Impl {
  int fd = -1;
};

TSingleInstance::TSingleInstance(const std::string& name) : impl_(std::make_unique<Impl>()) {
  std::string path;
  const std::optional<std::string> runtime = rtl::EnvironmentValue("XDG_RUNTIME_DIR");
  if (runtime && !runtime->empty()) {
    path = *runtime + "/" + name + ".lock";
  } else {
    // A shared directory: the user id keeps users apart, and O_NOFOLLOW a planted link out.
    const std::optional<std::string> tmp = rtl::EnvironmentValue("TMPDIR");
    path = (tmp && !tmp->empty() ? *tmp : std::string("/tmp")) + "/" + name + "-" + std::to_string(getuid()) +
           ".lock";
  }
  impl_->fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (impl_->fd < 0) return;
  int result;
  do {
    result = flock(impl_->fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno == EWOULDBLOCK) {
    acquired_ = false;
    close(impl_->fd);
    impl_->fd = -1;
  }
  // The file stays: removing it would let a third run lock a new file while the second still waits on
  // the old one.
}

TSingleInstance::~TSingleInstance() {
  if (impl_->fd >= 0) close(impl_->fd);
}
