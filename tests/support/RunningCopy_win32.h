// A program running from a given file, for the tests of replacing a file in use: the built ftpfetch,
// copied to that name and started against a scripted server that greets it and then keeps it waiting
// for a reply. Its file is then a running image: Windows lets it be renamed, not replaced or deleted.
#pragma once

#include <memory>
#include <string>

namespace ftptest {

class RunningCopy {
 public:
  // Copies ftpfetch to `path` (UTF-8), starts it and waits, bounded, until it has sent its first command.
  explicit RunningCopy(const std::string& path);
  // Ends the program (this test's own child, by its handle) and waits until it is gone.
  ~RunningCopy();
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;

  // Whether it started and reached its first command ("" then), else what went wrong.
  const std::string& StartError() const;
  // Whether the program is still running.
  bool Running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ftptest
