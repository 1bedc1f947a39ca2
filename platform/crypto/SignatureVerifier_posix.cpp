// SignatureVerifier_posix.cpp: the verification with OpenSSL's libcrypto.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/crypto/SignatureVerifier.h"

namespace crypto {

struct TSignatureVerifier::TKey {
  EVP_PKEY* pkey = nullptr;
  ~TKey() { EVP_PKEY_free(pkey); }
};

TSignatureVerifier::TSignatureVerifier(const std::string& publicKeyPem) : key_(std::make_unique<TKey>()) {
  const detail::TP256PublicKey parsed = detail::RequirePublicKey(publicKeyPem);
  const unsigned char* der = parsed.subjectPublicKeyInfo.data();
  // d2i_PUBKEY also checks that the point lies on the curve.
  key_->pkey = d2i_PUBKEY(nullptr, &der, static_cast<long>(parsed.subjectPublicKeyInfo.size()));
  if (key_->pkey == nullptr) {
    ERR_clear_error();
    throw ESignatureKeyError("The publisher key cannot be used by this system's cryptography.");
  }
}

TSignatureVerifier::~TSignatureVerifier() = default;

namespace detail {

bool VerifySignature(const TSignatureVerifier::TKey& key, rtl::TStream& data, const std::vector<uint8_t>& der,
                     const uint8_t* /*rs: OpenSSL takes the DER form itself*/) {
  struct Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
  } context;
  bool verified = false;
  if (context.ctx != nullptr &&
      EVP_DigestVerifyInit(context.ctx, nullptr, EVP_sha256(), nullptr, key.pkey) == 1) {
    std::vector<uint8_t> buffer(64 * 1024);
    bool ok = true;
    for (;;) {
      const size_t n = data.Read(buffer.data(), buffer.size());
      if (n == 0) break;
      if (EVP_DigestVerifyUpdate(context.ctx, buffer.data(), n) != 1) {
        ok = false;
        break;
      }
    }
    verified = ok && EVP_DigestVerifyFinal(context.ctx, der.data(), der.size()) == 1;
  }
  // Failures leave their reasons in the thread's error queue; none of them matters past this answer.
  ERR_clear_error();
  return verified;
}

}  // namespace detail
}  // namespace crypto
