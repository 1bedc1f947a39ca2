// Detached signatures of files: ECDSA on the curve P-256 over SHA-256, the signature in DER form as
// `openssl dgst -sha256 -sign` writes it, checked against a publisher's public key with the system's own
// cryptography (backends: SignatureVerifier_posix.cpp with OpenSSL's libcrypto, SignatureVerifier_win32.cpp
// with CNG).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Exception.h"

namespace crypto {

// A public key that cannot be used: not a PEM "PUBLIC KEY" holding an uncompressed P-256 point ("The
// publisher key is not a P-256 public key."), or one the system's cryptography refuses ("The publisher
// key cannot be used by this system's cryptography.").
RTL_DECLARE_EXCEPTION(ESignatureKeyError, rtl::Exception);

enum class TSignatureCheck {
  Verified,     // the signature is the key's signature over the data
  NotVerified,  // a well-formed signature, but not the key's over these bytes
  Malformed,    // not a DER ECDSA P-256 signature (empty, cut, another algorithm, trailing bytes)
  EmptyData,    // the data is empty: nothing is ever taken as signed then, whatever the signature
};

// The most public keys one key file may hold (the current key and the next ones, for a key change).
inline constexpr size_t kMaxPublisherKeys = 8;

// The PEM blocks "PUBLIC KEY" of a key file holding one or more keys, each as a text of its own that
// TSignatureVerifier takes; blanks and line ends around and between them allowed. Raises
// ESignatureKeyError "The publisher key is not a P-256 public key." when the text holds anything else,
// no block, or more than kMaxPublisherKeys blocks. The keys themselves are checked by the verifier.
std::vector<std::string> SplitPublicKeyPems(const std::string& pems);

class TSignatureVerifier {
 public:
  // Parses `publicKeyPem` strictly (bounded, nothing read past its end) and imports the key. Raises
  // ESignatureKeyError.
  explicit TSignatureVerifier(const std::string& publicKeyPem);
  ~TSignatureVerifier();
  TSignatureVerifier(const TSignatureVerifier&) = delete;
  TSignatureVerifier& operator=(const TSignatureVerifier&) = delete;

  // Checks `signature` over all bytes of `data` (read from its start; streams read failures as
  // rtl::EStreamError). The data is checked for emptiness first, then the signature's form.
  TSignatureCheck Verify(rtl::TStream& data, const std::vector<uint8_t>& signature) const;
  // The same over the bytes of `data`.
  TSignatureCheck Verify(const std::string& data, const std::vector<uint8_t>& signature) const;

  struct TKey;  // the imported key of the backend

 private:
  std::unique_ptr<TKey> key_;
};

namespace detail {
// The parts shared by the backends (SignatureVerifier.cpp).
struct TP256PublicKey {
  std::vector<uint8_t> subjectPublicKeyInfo;  // the DER form (91 bytes)
  uint8_t x[32];
  uint8_t y[32];
};
// False unless `pem` is exactly one PEM block "PUBLIC KEY" (blanks and line ends around it allowed)
// whose DER is a SubjectPublicKeyInfo of id-ecPublicKey on prime256v1 with an uncompressed point that
// lies on the curve.
bool ParsePublicKeyPem(const std::string& pem, TP256PublicKey& key);
// False unless `der` is exactly SEQUENCE { INTEGER r, INTEGER s } in minimal DER with 0 < r, s < 2^256;
// fills r‖s, each big-endian in 32 bytes.
bool ParseSignatureDer(const std::vector<uint8_t>& der, uint8_t rs[64]);

// Strict base64 (RFC 4648 alphabet, "=" padding only at the end, unused bits zero); CR and LF between
// symbols are skipped. False for anything else, and for an empty text.
bool DecodeBase64(const std::string& text, std::vector<uint8_t>& out);

// ParsePublicKeyPem, raising ESignatureKeyError when it fails.
TP256PublicKey RequirePublicKey(const std::string& pem);

// Backend (besides the constructor and destructor): the check of a signature whose form was accepted.
bool VerifySignature(const TSignatureVerifier::TKey& key, rtl::TStream& data, const std::vector<uint8_t>& der,
                     const uint8_t rs[64]);
}  // namespace detail

}  // namespace crypto
