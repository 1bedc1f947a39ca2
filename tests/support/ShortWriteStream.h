// A memory stream that stores no byte at or past `capacity`, like a full disk: a write that reaches it
// stores what fits and reports the shorter count.
#pragma once

#include <algorithm>
#include <cstddef>

#include "platform/rtl/Classes.h"

namespace quarvel::test {

class ShortWriteStream : public rtl::TMemoryStream {
 public:
  explicit ShortWriteStream(size_t capacity) : capacity_(capacity) {}
  size_t Write(const void* buffer, size_t count) override {
    const size_t position = static_cast<size_t>(Position());
    const size_t room = capacity_ > position ? capacity_ - position : 0;
    return rtl::TMemoryStream::Write(buffer, std::min(count, room));
  }

 private:
  size_t capacity_;
};

}  // namespace quarvel::test
