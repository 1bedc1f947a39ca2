// Sha256_win32.cpp: SHA-256 with CNG (bcrypt).
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include "platform/crypto/Sha256.h"

namespace crypto {

// Computes SHA-256 through a CNG provider and a hash object opened on it. The constructor opens
// both, Update feeds data in bounded pieces and Final takes the digest; a failed call ends in
// EHashError.
struct TSha256::TState {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~TState() {
    // The hash goes before the provider it was created from; null checks cover a constructor that
    // failed halfway.
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

namespace {
bool Succeeded(NTSTATUS status) { return status >= 0; }
[[noreturn]] void Fail() { throw EHashError("SHA-256 is not available: CNG refused it"); }
}  // namespace

TSha256::TSha256() : state_(std::make_unique<TState>()) {
  if (!Succeeded(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !Succeeded(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    Fail();
  }
}

TSha256::~TSha256() = default;

void TSha256::Update(const void* data, size_t count) {
  // CNG takes at most 4 GiB per call.
  const auto* bytes = static_cast<const UCHAR*>(data);
  while (count > 0) {
    // ULONG has 32 bits, so larger counts are cut into 1 GiB pieces: 2.5 GiB takes three calls.
    const ULONG piece = count > 0x40000000u ? 0x40000000u : static_cast<ULONG>(count);
    // The parameter is not const, though CNG does not change the input.
    if (!Succeeded(BCryptHashData(state_->hash, const_cast<UCHAR*>(bytes), piece, 0))) Fail();
    bytes += piece;
    count -= piece;
  }
}

TSha256Digest TSha256::Final() {
  TSha256Digest digest{};
  if (!Succeeded(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) Fail();
  return digest;
}

}  // namespace crypto
