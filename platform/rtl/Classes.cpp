// Streams shared by every backend: the buffer helpers of TStream and the in-memory stream.
#include "platform/rtl/Classes.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/Exception.h"

namespace rtl {

// Sizes and all-or-nothing transfers are built on Read, Write and Seek, which the memory stream
// implements over data_ and one cursor, pos_, shared by reading and writing. Seek may leave pos_
// beyond the data; Read then returns 0, while Write grows the buffer.
int64_t TStream::Size() {
  const int64_t pos = Seek(0, SeekOrigin::Current);
  const int64_t size = Seek(0, SeekOrigin::End);
  Seek(pos, SeekOrigin::Beginning);
  return size;
}

void TStream::WriteBuffer(const void* buffer, size_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

// A short read throws after the cursor has moved: with 3 bytes left in a memory stream, asking for
// 8 copies 3, then throws.
void TStream::ReadBuffer(void* buffer, size_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  const auto size = static_cast<int64_t>(data_.size());
  // Keeps size - pos_ positive, since a negative difference would turn into a huge size_t.
  if (pos_ >= size || count == 0) return 0;
  const size_t n = std::min(count, static_cast<size_t>(size - pos_));
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += static_cast<int64_t>(n);
  return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  const size_t end = static_cast<size_t>(pos_) + count;
  // Overwriting inside the data keeps the tail: size 10, position 4, count 3 gives end 7, so no
  // resize.
  if (end > data_.size()) data_.resize(end);  // a gap after a seek past the end reads as zeros
  std::memcpy(data_.data() + pos_, buffer, count);
  pos_ = static_cast<int64_t>(end);
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = 0;
  if (origin == SeekOrigin::Current) base = pos_;
  if (origin == SeekOrigin::End) base = static_cast<int64_t>(data_.size());
  const int64_t target = base + offset;
  // Checked before pos_ changes, so a failed seek leaves the position intact.
  if (target < 0) throw EStreamError("Invalid stream position");
  pos_ = target;
  return pos_;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError("Invalid stream size");
  data_.resize(static_cast<size_t>(newSize));
  pos_ = std::min(pos_, newSize);
}

}  // namespace rtl
