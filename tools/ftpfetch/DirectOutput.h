// The destination of a download that is not a regular file: standard output ("-") or a device, FIFO
// or other special file, written in order as it is (never replaced by a file of its own).
#pragma once

#include <cstdio>
#include <string>

#include "platform/rtl/Classes.h"

namespace ftpfetch {

// True when `output` (the -o value) must be written directly: "-" (standard output) or a path that
// names a special file (rtl::IsSpecialFile).
bool IsDirectOutput(const std::string& output);

// A write-only stream in order: Write appends; Seek only reports the position (a seek elsewhere raises
// EStreamError "Invalid stream position"); SetSize only to the current size. Read returns 0.
class TDirectOutputStream : public rtl::TStream {
 public:
  // Opens `output` for writing ("-": standard output, in binary mode). EFCreateError
  // "Cannot create file "<full path>". <system text>" when it cannot be opened.
  explicit TDirectOutputStream(const std::string& output);
  ~TDirectOutputStream() override;
  TDirectOutputStream(const TDirectOutputStream&) = delete;
  TDirectOutputStream& operator=(const TDirectOutputStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, rtl::SeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  // Hands the buffered bytes to the system; EWriteError "Stream write error" when it refuses them.
  void Flush();

 private:
  std::FILE* file_ = nullptr;
  bool ownsFile_ = false;
  int64_t written_ = 0;
};

// Opens the special file `path` for writing in binary mode (backends: DirectOutput_posix.cpp,
// DirectOutput_win32.cpp). EFCreateError "Cannot create file "<full path>". <system text>" when it
// cannot, the text being that of the system's own error code.
std::FILE* OpenDirectOutputFile(const std::string& path);

}  // namespace ftpfetch
