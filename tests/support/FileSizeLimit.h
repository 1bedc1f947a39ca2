// A cap on the size of files this process writes, for tests of a full disk: writes past the cap
// store fewer bytes than asked (backends: FileSizeLimit_posix.cpp, FileSizeLimit_win32.cpp).
#pragma once

#include <cstdint>

namespace ftptest {

class FileSizeLimit {
 public:
  // Lowers the soft file-size limit to `bytes`; the signal such writes raise is ignored meanwhile.
  explicit FileSizeLimit(int64_t bytes);
  // Restores the previous limit and signal disposition.
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // False where the system has no such limit (the test then skips).
  bool Active() const { return active_; }

 private:
  bool active_ = false;
  uint64_t previous_ = 0;
  void (*previousHandler_)(int) = nullptr;
};

}  // namespace ftptest
