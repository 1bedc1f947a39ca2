// Direct output: C stdio writes in order, which is all a pipe, a terminal or a device can take.
#include "DirectOutput.h"

#include "Terminal.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FileKind.h"

namespace ftpfetch {

bool IsDirectOutput(const std::string& output) { return output == "-" || rtl::IsSpecialFile(output); }

TDirectOutputStream::TDirectOutputStream(const std::string& output) {
  if (output == "-") {
    SetStandardOutputBinary();
    // ownsFile_ stays false, so the destructor flushes standard output but leaves it open for the
    // rest of the process.
    file_ = stdout;
    return;
  }
  file_ = OpenDirectOutputFile(output);
  ownsFile_ = true;
}

// A destructor has no way to report a failed flush or close, so call Flush first when the outcome
// matters.
TDirectOutputStream::~TDirectOutputStream() {
  if (ownsFile_) {
    std::fclose(file_);
  } else {
    std::fflush(file_);
  }
}

size_t TDirectOutputStream::Read(void*, size_t) { return 0; }

size_t TDirectOutputStream::Write(const void* buffer, size_t count) {
  const size_t stored = std::fwrite(buffer, 1, count, file_);
  // Counts what stdio accepted, even on a short write; some of it may still be buffered.
  written_ += static_cast<int64_t>(stored);
  return stored;
}

int64_t TDirectOutputStream::Seek(int64_t offset, rtl::SeekOrigin origin) {
  // The position is also the end, so other origins all count from written_. After 500 bytes,
  // offset 0 from them returns 500, while offset 100 from Beginning raises.
  const int64_t target = origin == rtl::SeekOrigin::Beginning ? offset : written_ + offset;
  if (target != written_) throw rtl::EStreamError("Invalid stream position");
  return written_;
}

void TDirectOutputStream::SetSize(int64_t newSize) {
  if (newSize != written_) throw rtl::EStreamError("Invalid stream position");
}

void TDirectOutputStream::Flush() {
  if (std::fflush(file_) != 0) throw rtl::EWriteError("Stream write error");
}

}  // namespace ftpfetch
