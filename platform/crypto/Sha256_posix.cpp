// Sha256_posix.cpp: SHA-256 with OpenSSL's libcrypto (EVP).
#include <openssl/err.h>
#include <openssl/evp.h>

#include "platform/crypto/Sha256.h"

namespace crypto {

// Computes SHA-256 through one OpenSSL digest context, which the constructor starts, Update feeds
// and Final closes; a refused step ends in EHashError.
struct TSha256::TState {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~TState() { EVP_MD_CTX_free(ctx); }
};

namespace {
[[noreturn]] void Fail() {
  // Empties OpenSSL's per-thread error queue, so a later caller does not find stale entries.
  ERR_clear_error();
  throw EHashError("SHA-256 is not available: OpenSSL refused it");
}
}  // namespace

TSha256::TSha256() : state_(std::make_unique<TState>()) {
  // When this throws, the already built state_ still frees the context.
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) Fail();
}

TSha256::~TSha256() = default;

void TSha256::Update(const void* data, size_t count) {
  if (count != 0 && EVP_DigestUpdate(state_->ctx, data, count) != 1) Fail();
}

TSha256Digest TSha256::Final() {
  TSha256Digest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest.data(), &size) != 1 || size != digest.size()) Fail();
  return digest;
}

}  // namespace crypto
