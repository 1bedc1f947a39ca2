// SHA-256 of a byte stream fed in pieces, with the system's own cryptography (backends: Sha256_posix.cpp
// with OpenSSL's libcrypto, Sha256_win32.cpp with CNG).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/rtl/Exception.h"

namespace crypto {

// The system's cryptography cannot compute SHA-256 ("SHA-256 is not available: ...").
RTL_DECLARE_EXCEPTION(EHashError, rtl::Exception);

using TSha256Digest = std::array<uint8_t, 32>;

class TSha256 {
 public:
  // Raises EHashError.
  TSha256();
  ~TSha256();
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;

  // Adds `count` bytes. Raises EHashError.
  void Update(const void* data, size_t count);
  // The digest of all bytes added; the object takes no more bytes afterwards. Raises EHashError.
  TSha256Digest Final();

  struct TState;  // the backend's running hash

 private:
  std::unique_ptr<TState> state_;
};

}  // namespace crypto
