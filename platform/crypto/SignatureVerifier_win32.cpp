// SignatureVerifier_win32.cpp: the verification with CNG (bcrypt): SHA-256, then ECDSA P-256 over the
// digest with the key as a BCRYPT_ECCPUBLIC_BLOB and the signature as raw r‖s.
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <cstring>

#include "platform/crypto/SignatureVerifier.h"

namespace crypto {

namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

struct TSignatureVerifier::TKey {
  BCRYPT_ALG_HANDLE ecdsa = nullptr;
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  ~TKey() {
    if (key != nullptr) BCryptDestroyKey(key);
    if (sha256 != nullptr) BCryptCloseAlgorithmProvider(sha256, 0);
    if (ecdsa != nullptr) BCryptCloseAlgorithmProvider(ecdsa, 0);
  }
};

TSignatureVerifier::TSignatureVerifier(const std::string& publicKeyPem) : key_(std::make_unique<TKey>()) {
  const detail::TP256PublicKey parsed = detail::RequirePublicKey(publicKeyPem);
  unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
  BCRYPT_ECCKEY_BLOB header{};
  header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  header.cbKey = 32;
  std::memcpy(blob, &header, sizeof header);
  std::memcpy(blob + sizeof header, parsed.x, 32);
  std::memcpy(blob + sizeof header + 32, parsed.y, 32);
  // A system without the provider (or a Wine without its crypto library) refuses here: no update is then
  // taken as signed.
  if (!Succeeded(BCryptOpenAlgorithmProvider(&key_->ecdsa, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)) ||
      !Succeeded(BCryptOpenAlgorithmProvider(&key_->sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !Succeeded(BCryptImportKeyPair(key_->ecdsa, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key_->key, blob,
                                     sizeof blob, 0))) {
    throw ESignatureKeyError("The publisher key cannot be used by this system's cryptography.");
  }
}

TSignatureVerifier::~TSignatureVerifier() = default;

namespace detail {

bool VerifySignature(const TSignatureVerifier::TKey& key, rtl::TStream& data,
                     const std::vector<uint8_t>& /*der*/, const uint8_t rs[64]) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Succeeded(BCryptCreateHash(key.sha256, &hash, nullptr, 0, nullptr, 0, 0))) return false;
  struct HashGuard {
    BCRYPT_HASH_HANDLE h;
    ~HashGuard() { BCryptDestroyHash(h); }
  } guard{hash};
  std::vector<uint8_t> buffer(64 * 1024);
  for (;;) {
    const size_t n = data.Read(buffer.data(), buffer.size());
    if (n == 0) break;
    if (!Succeeded(BCryptHashData(hash, buffer.data(), static_cast<ULONG>(n), 0))) return false;
  }
  UCHAR digest[32];
  if (!Succeeded(BCryptFinishHash(hash, digest, sizeof digest, 0))) return false;
  UCHAR signature[64];
  std::memcpy(signature, rs, sizeof signature);
  // STATUS_INVALID_SIGNATURE for a signature that does not match; any other failure does not verify either.
  return Succeeded(
      BCryptVerifySignature(key.key, nullptr, digest, sizeof digest, signature, sizeof signature, 0));
}

}  // namespace detail
}  // namespace crypto
