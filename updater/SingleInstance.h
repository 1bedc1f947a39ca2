// One update run at a time: a lock held for the life of the program.
#pragma once

#include <memory>
#include <string>

// Takes the lock `name` of this user's session (Windows: the named mutex "Local\<name>"; other systems:
// an exclusive flock on "<name>.lock" in the user's runtime directory, $XDG_RUNTIME_DIR, else the
// temporary directory with the user id in the name; removed by the holder when it lets go). The lock is
// released when the object is destroyed, and by the system when the process ends in any way (a crash or
// a kill leaves at most the empty lock file, which the next holder takes over).
// A lock the system cannot make at all (no runtime directory, no mutex) counts as taken: the guard must
// never be what stops an update.
class TSingleInstance {
 public:
  explicit TSingleInstance(const std::string& name);
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // False when another holder (another process, or another object of this one) has the lock.
  bool Acquired() const { return acquired_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool acquired_ = true;
};

// The lock name of the update run that replaces the launcher `localFile` (a LocalPath): two runs that
// would write the same launcher exclude each other; on Windows that is every run of the session.
std::string UpdateLockName(const std::string& localFile);
