// TLS engine, Windows: SChannel through SSPI. The certificate is checked here after the handshake
// (manual validation), with the system's chain engine and the SSL policy, because SChannel's own check
// cannot take an additional CA file or a pin. The TLS 1.2 suites are limited twice: in the credentials
// (SCH_CREDENTIALS' disabled crypto, where the system has it) and after the handshake by the suite that
// was negotiated (the older SCHANNEL_CRED has no way to say "AES-GCM but not AES-CBC", and Wine ignores
// both). A TLS 1.2 renegotiation is refused; after a TLS 1.3 post-handshake message the certificate must
// still be the one that was checked. Sessions resume the way SChannel caches them: per
// credentials handle and target name, so the context keeps one credentials handle for all its engines.
#define SECURITY_WIN32
// SCH_CREDENTIALS (the credentials that can enable TLS 1.3) is declared only with this.
#define SCHANNEL_USE_BLACKLISTS
#include <winsock2.h>
// winsock2.h before windows.h.
#include <windows.h>
#include <ws2tcpip.h>
// schannel.h needs its UNICODE_STRING.
#include <winternl.h>
// windows.h first: these headers rely on its types.
#include <bcrypt.h>
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "platform/net/TlsEngine.h"
#include "platform/rtl/WideText_win32.h"

namespace net {

namespace {

std::string Hex32(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", value);
  return text;
}

// "what failed: the system's text (0x8009...)".
std::string SspiMessage(const std::string& what, SECURITY_STATUS status) {
  std::string text;
  char* buffer = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(status), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  if (length > 0 && buffer != nullptr) {
    text.assign(buffer, length);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
      text.pop_back();
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  if (text.empty()) return what + " (" + Hex32(static_cast<unsigned long>(status)) + ")";
  return what + ": " + text + " (" + Hex32(static_cast<unsigned long>(status)) + ")";
}

std::string Narrow(const wchar_t* text) {
  std::string narrow;
  for (; *text != 0; ++text) narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
  return narrow;
}

std::string Sha256Hex(const unsigned char* data, size_t count) {
  unsigned char digest[32];
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  NTSTATUS status = ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (status >= 0) status = ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  if (status >= 0)
    status = ::BCryptHashData(hash, const_cast<unsigned char*>(data), static_cast<ULONG>(count), 0);
  if (status >= 0) status = ::BCryptFinishHash(hash, digest, sizeof digest, 0);
  if (hash != nullptr) ::BCryptDestroyHash(hash);
  if (algorithm != nullptr) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (status < 0)
    throw ETlsError("SHA-256 of the server certificate failed (" + Hex32(static_cast<unsigned long>(status)) +
                    ")");
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// Reads every certificate of a PEM file into a new in-memory store.
HCERTSTORE LoadCaStore(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ETlsError("Cannot read the CA file \"" + path + "\"");
  const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (store == nullptr)
    throw ETlsError(
        SspiMessage("Cannot create a certificate store", static_cast<SECURITY_STATUS>(::GetLastError())));
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
  static const std::string kEnd = "-----END CERTIFICATE-----";
  size_t count = 0;
  for (size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at)) {
    const size_t end = pem.find(kEnd, at);
    if (end == std::string::npos) break;
    const std::string block = pem.substr(at, end + kEnd.size() - at);
    at = end + kEnd.size();
    DWORD size = 0;
    if (!::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                nullptr, &size, nullptr, nullptr))
      continue;
    std::string der(size, '\0');
    if (!::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
      continue;
    if (::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                           reinterpret_cast<const BYTE*>(der.data()), size,
                                           CERT_STORE_ADD_ALWAYS, nullptr))
      ++count;
  }
  if (count == 0) {
    ::CertCloseStore(store, 0);
    throw ETlsError("No certificate in the CA file \"" + path + "\"");
  }
  return store;
}

// A chain engine that trusts only the roots in `roots`. The structure is the Windows 7 form (up to
// hExclusiveTrustedPeople, 80 bytes: what this build declares), which later systems and Wine accept.
HCERTCHAINENGINE CreateExclusiveEngine(HCERTSTORE roots) {
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = sizeof config;
  config.hExclusiveRoot = roots;
  HCERTCHAINENGINE engine = nullptr;
  if (::CertCreateCertificateChainEngine(&config, &engine)) return engine;
  throw ETlsError(SspiMessage("Cannot set up the CA file's chain engine",
                              static_cast<SECURITY_STATUS>(::GetLastError())));
}

// The IANA name of the common TLS 1.2/1.3 suites; others as their number.
std::string SuiteName(DWORD suite) {
  switch (suite) {
    case 0x1301:
      return "TLS_AES_128_GCM_SHA256";
    case 0x1302:
      return "TLS_AES_256_GCM_SHA384";
    case 0x1303:
      return "TLS_CHACHA20_POLY1305_SHA256";
    case 0xC02B:
      return "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256";
    case 0xC02C:
      return "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384";
    case 0xC02F:
      return "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256";
    case 0xC030:
      return "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384";
    case 0xCCA8:
      return "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256";
    case 0xCCA9:
      return "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256";
    case 0x009E:
      return "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256";
    case 0x009F:
      return "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384";
    default:
      return "cipher suite " + Hex32(suite);
  }
}

// A hash algorithm as cipher suite names write it.
std::string HashName(ALG_ID hash) {
  switch (hash) {
    case CALG_SHA1:
      return "SHA";
    case CALG_SHA_256:
      return "SHA256";
    case CALG_SHA_384:
      return "SHA384";
    case CALG_SHA_512:
      return "SHA512";
    default:
      return "<unknown>";
  }
}

// HTTPSPolicyCallbackData.fdwChecks: leave the server name unchecked (SECURITY_FLAG_IGNORE_CERT_CN_INVALID,
// which wincrypt.h does not declare).
constexpr DWORD kIgnoreServerName = 0x00001000;

// The address bytes of an IP literal (4 or 16), or empty when `host` is a name.
std::string AddressBytes(const std::string& host) {
  unsigned char bytes[16];
  if (::inet_pton(AF_INET, host.c_str(), bytes) == 1) return std::string(reinterpret_cast<char*>(bytes), 4);
  if (::inet_pton(AF_INET6, host.c_str(), bytes) == 1) return std::string(reinterpret_cast<char*>(bytes), 16);
  return std::string();
}

// Whether the certificate's subjectAltName lists the address. The SSL policy compares the server
// name with DNS names only (Wine's always; Windows' not on every version), so an address connected
// to by number is matched here.
bool CertificateHasAddress(PCCERT_CONTEXT certificate, const std::string& address) {
  const CERT_INFO* info = certificate->pCertInfo;
  const CERT_EXTENSION* extension =
      ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == address.size() &&
            std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0;
  }
  ::LocalFree(names);
  return found;
}

// The reason of a refused chain or name, by the words the handler's callers know.
std::string ReasonOf(DWORD trustErrors, DWORD policyError) {
  if (policyError == static_cast<DWORD>(CERT_E_CN_NO_MATCH) ||
      policyError == static_cast<DWORD>(CERT_E_WRONG_USAGE))
    return policyError == static_cast<DWORD>(CERT_E_CN_NO_MATCH) ? "name mismatch"
                                                                 : "wrong certificate usage";
  if ((trustErrors & CERT_TRUST_IS_NOT_TIME_VALID) != 0 || policyError == static_cast<DWORD>(CERT_E_EXPIRED))
    return "expired";
  if ((trustErrors & CERT_TRUST_IS_REVOKED) != 0 || policyError == static_cast<DWORD>(CRYPT_E_REVOKED))
    return "revoked";
  return "untrusted issuer";
}

// Wine's ntdll exports wine_get_version; Windows' does not. Only for a difference of Wine's SChannel.
bool RunningUnderWine() {
  static const bool wine = [] {
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

// Whether the certificate's subjectAltName lists at least one DNS name. Names are matched against those
// only: a certificate that names its host in the subject's CN alone is refused (RFC 6125), whatever the
// system's SSL policy would still accept.
bool CertificateHasDnsName(PCCERT_CONTEXT certificate) {
  const CERT_INFO* info = certificate->pCertInfo;
  const CERT_EXTENSION* extension =
      ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i)
    found = names->rgAltEntry[i].dwAltNameChoice == CERT_ALT_NAME_DNS_NAME;
  ::LocalFree(names);
  return found;
}

// A TLS 1.2 suite with forward secrecy and authenticated encryption: ECDHE with AES-GCM or
// ChaCha20-Poly1305. By its number where the system gives one, else by its name (Wine).
bool ForwardSecretAead(DWORD suite, const std::string& name) {
  switch (suite) {
    case 0xC02B:
    case 0xC02C:
    case 0xC02F:
    case 0xC030:
    case 0xCCA8:
    case 0xCCA9:
      return true;
    case 0:
      return name.rfind("TLS_ECDHE_", 0) == 0 &&
             (name.find("_GCM_") != std::string::npos || name.find("CHACHA20_POLY1305") != std::string::npos);
    default:
      return false;
  }
}

// The server certificate's DER encoding, empty when SChannel has none.
std::string PeerCertificateBytes(CtxtHandle* handle) {
  PCCERT_CONTEXT certificate = nullptr;
  if (::QueryContextAttributesW(handle, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
      certificate == nullptr)
    return std::string();
  std::string bytes(reinterpret_cast<const char*>(certificate->pbCertEncoded), certificate->cbCertEncoded);
  ::CertFreeCertificateContext(certificate);
  return bytes;
}

// SSL 2/3, TLS 1.0 and 1.1: never offered, never accepted.
constexpr DWORD kOldProtocols = SP_PROT_SSL2 | SP_PROT_SSL3 | SP_PROT_TLS1_0 | SP_PROT_TLS1_1;

class SchannelContext;

class SchannelEngine : public TlsEngine {
 public:
  SchannelEngine(std::shared_ptr<SchannelContext> context, std::string host, std::wstring targetName);
  ~SchannelEngine() override;

  bool Handshake(std::string& in, std::string& out) override;
  size_t Encrypt(const char* data, size_t count, std::string& out) override;
  DecryptResult Decrypt(std::string& in, std::string& plain, std::string& out) override;
  void Shutdown(std::string& out) override;
  TlsSessionInfo Info() const override { return info_; }

 private:
  // One InitializeSecurityContext round over `in` (possibly empty: the first call). Returns the status;
  // consumes what SChannel used; appends its output token to `out`.
  SECURITY_STATUS Step(std::string& in, std::string& out);
  // Runs handshake rounds while there are bytes. True when the handshake (or renegotiation) ended.
  bool Drive(std::string& in, std::string& out, bool evenWithoutInput = false);
  void Finish(std::string& out);
  void Verify();
  void ReadInfo();

  std::shared_ptr<SchannelContext> context_;
  std::string host_;
  std::wstring targetName_;
  CtxtHandle handle_{};
  bool haveHandle_ = false;
  bool started_ = false;
  bool done_ = false;              // handshake complete and verified
  bool renegotiating_ = false;     // a post-handshake exchange is in progress
  bool renegotiateStart_ = false;  // its first round is still to be made (possibly without input)
  bool closed_ = false;            // the peer's close_notify was seen
  SecPkgContext_StreamSizes sizes_{};
  TlsSessionInfo info_;
  DWORD suite_ = 0;          // the negotiated suite's number (0: the system gave none)
  std::string certificate_;  // the server certificate's DER encoding, as checked
};

class SchannelContext : public TlsContext, public std::enable_shared_from_this<SchannelContext> {
 public:
  explicit SchannelContext(const TlsClientConfig& config) : config_(config) {
    try {
      if (!config_.pinSha256.empty()) pin_ = NormalizePinSha256(config_.pinSha256);
      if (!config_.caFile.empty()) {
        caStore_ = LoadCaStore(config_.caFile);
        caEngine_ = CreateExclusiveEngine(caStore_);
      }
      Acquire();
    } catch (...) {
      Release();
      throw;
    }
  }

  ~SchannelContext() override { Release(); }

  std::unique_ptr<TlsEngine> NewEngine(const std::string& hostGiven, bool resumeLastSession) override {
    const std::string host = CertificateHostName(hostGiven);
    // SChannel offers a cached session for the same credentials and target name.
    std::wstring target = rtl::Widen(host);
    if (resumeLastSession) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!lastTarget_.empty()) target = lastTarget_;
    }
    return std::make_unique<SchannelEngine>(shared_from_this(), host, target);
  }

  const TlsClientConfig& Config() const override { return config_; }

  CredHandle* Credentials() { return &credentials_; }
  const std::string& Pin() const { return pin_; }
  HCERTCHAINENGINE CaEngine() const { return caEngine_; }
  HCERTSTORE CaStore() const { return caStore_; }
  void HandshakeDone(const std::wstring& target) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastTarget_ = target;
  }

 private:
  // TLS 1.2 and 1.3 where the system has it; never older versions. SCH_CREDENTIALS first (systems
  // with TLS 1.3), then SCHANNEL_CRED with 1.2 and 1.3 enabled, then 1.2 alone.
  void Acquire() {
    const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    TimeStamp expiry;
    TLS_PARAMETERS params{};
    params.grbitDisabledProtocols = static_cast<DWORD>(~(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT));
    // TLS 1.2 without RSA or finite-field DH key exchange and without the CBC, 3DES and RC4 ciphers: what
    // is left is ECDHE with AES-GCM or ChaCha20-Poly1305 (TLS 1.3's suites are all of that kind).
    static wchar_t rsa[] = L"RSA", dh[] = L"DH", aes[] = L"AES", des3[] = L"3DES", rc4[] = L"RC4";
    static wchar_t cbc[] = L"ChainingModeCBC";
    const auto text = [](wchar_t* value) {
      const USHORT bytes = static_cast<USHORT>(std::wcslen(value) * sizeof(wchar_t));
      return UNICODE_STRING{bytes, bytes, value};
    };
    UNICODE_STRING cbcMode = text(cbc);
    CRYPTO_SETTINGS disabled[5] = {};
    disabled[0].eAlgorithmUsage = TlsParametersCngAlgUsageKeyExchange;
    disabled[0].strCngAlgId = text(rsa);
    disabled[1].eAlgorithmUsage = TlsParametersCngAlgUsageKeyExchange;
    disabled[1].strCngAlgId = text(dh);
    disabled[2].eAlgorithmUsage = TlsParametersCngAlgUsageCipher;
    disabled[2].strCngAlgId = text(aes);
    disabled[2].cChainingModes = 1;
    disabled[2].rgstrChainingModes = &cbcMode;
    disabled[3].eAlgorithmUsage = TlsParametersCngAlgUsageCipher;
    disabled[3].strCngAlgId = text(des3);
    disabled[4].eAlgorithmUsage = TlsParametersCngAlgUsageCipher;
    disabled[4].strCngAlgId = text(rc4);
    params.cDisabledCrypto = 5;
    params.pDisabledCrypto = disabled;
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = flags;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &params;
    SECURITY_STATUS status =
        ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                    nullptr, &modern, nullptr, nullptr, &credentials_, &expiry);
    if (status == SEC_E_OK) {
      haveCredentials_ = true;
      // Systems that know SCH_CREDENTIALS but not its protocol mask would enable the old versions.
      if ((EnabledProtocols() & kOldProtocols) == 0) return;
      ::FreeCredentialsHandle(&credentials_);
      haveCredentials_ = false;
    }
    for (DWORD protocols : {static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT),
                            static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT)}) {
      SCHANNEL_CRED legacy{};
      legacy.dwVersion = SCHANNEL_CRED_VERSION;
      legacy.grbitEnabledProtocols = protocols;
      legacy.dwFlags = flags;
      status = ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                           nullptr, &legacy, nullptr, nullptr, &credentials_, &expiry);
      if (status == SEC_E_OK) {
        haveCredentials_ = true;
        return;
      }
    }
    throw ETlsError(SspiMessage("The system's TLS (SChannel) cannot be set up", status));
  }

  void Release() {
    if (haveCredentials_) ::FreeCredentialsHandle(&credentials_);
    haveCredentials_ = false;
    if (caEngine_ != nullptr) ::CertFreeCertificateChainEngine(caEngine_);
    caEngine_ = nullptr;
    if (caStore_ != nullptr) ::CertCloseStore(caStore_, 0);
    caStore_ = nullptr;
  }

  // The protocols the credentials enable (0 when the system does not say).
  DWORD EnabledProtocols() {
    SecPkgCred_SupportedProtocols supported{};
    if (::QueryCredentialsAttributesW(&credentials_, SECPKG_ATTR_SUPPORTED_PROTOCOLS, &supported) != SEC_E_OK)
      return 0;
    return supported.grbitProtocol;
  }

  TlsClientConfig config_;
  std::string pin_;
  CredHandle credentials_{};
  bool haveCredentials_ = false;
  HCERTSTORE caStore_ = nullptr;
  HCERTCHAINENGINE caEngine_ = nullptr;
  std::mutex mutex_;
  std::wstring lastTarget_;
};

constexpr unsigned long kContextRequest =
    ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
    ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_USE_SUPPLIED_CREDS;

SchannelEngine::SchannelEngine(std::shared_ptr<SchannelContext> context, std::string host,
                               std::wstring targetName)
    : context_(std::move(context)), host_(std::move(host)), targetName_(std::move(targetName)) {}

SchannelEngine::~SchannelEngine() {
  if (haveHandle_) ::DeleteSecurityContext(&handle_);
}

SECURITY_STATUS SchannelEngine::Step(std::string& in, std::string& out) {
  SecBuffer inBuffers[2] = {{static_cast<unsigned long>(in.size()), SECBUFFER_TOKEN, in.data()},
                            {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, inBuffers};
  SecBuffer outBuffers[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
  SecBufferDesc outDesc = {SECBUFFER_VERSION, 2, outBuffers};
  unsigned long attributes = 0;
  TimeStamp expiry;
  const bool first = !haveHandle_;
  SECURITY_STATUS status = ::InitializeSecurityContextW(
      context_->Credentials(), first ? nullptr : &handle_, targetName_.empty() ? nullptr : targetName_.data(),
      kContextRequest, 0, 0, first ? nullptr : &inDesc, 0, first ? &handle_ : nullptr, &outDesc, &attributes,
      &expiry);
  if (first &&
      (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED || status == SEC_I_INCOMPLETE_CREDENTIALS))
    haveHandle_ = true;
  // Output (the next handshake message, or an alert on failure) always goes to the peer.
  for (SecBuffer& buffer : outBuffers) {
    if (buffer.pvBuffer != nullptr) {
      if (buffer.cbBuffer > 0) out.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
      ::FreeContextBuffer(buffer.pvBuffer);
    }
  }
  if (status == SEC_E_INCOMPLETE_MESSAGE || status == SEC_I_INCOMPLETE_CREDENTIALS) return status;
  if (!first) {
    if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0 &&
        inBuffers[1].cbBuffer <= in.size())
      in.erase(0, in.size() - inBuffers[1].cbBuffer);
    else
      in.clear();
  }
  return status;
}

bool SchannelEngine::Drive(std::string& in, std::string& out, bool evenWithoutInput) {
  for (;;) {
    if (started_ && in.empty() && !evenWithoutInput) return false;
    evenWithoutInput = false;
    const bool first = !started_;
    started_ = true;
    const SECURITY_STATUS status = Step(in, out);
    switch (status) {
      case SEC_E_OK:
        return true;
      case SEC_I_CONTINUE_NEEDED:
        if (first) return false;
        continue;
      case SEC_I_INCOMPLETE_CREDENTIALS:
        // The server asked for a client certificate; we have none and go on without (the same input
        // again: it was not used).
        evenWithoutInput = true;
        continue;
      case SEC_E_INCOMPLETE_MESSAGE:
        return false;
      default:
        throw ETlsError(SspiMessage("TLS handshake failed", status));
    }
  }
}

bool SchannelEngine::Handshake(std::string& in, std::string& out) {
  if (done_) return true;
  if (!Drive(in, out)) return false;
  Finish(out);
  return true;
}

void SchannelEngine::Finish(std::string& out) {
  SECURITY_STATUS status = ::QueryContextAttributesW(&handle_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
  if (status != SEC_E_OK) throw ETlsError(SspiMessage("TLS stream sizes unavailable", status));
  try {
    Verify();
  } catch (const ETlsVerifyError&) {
    // Tell the server we are leaving before the handler closes the connection.
    try {
      Shutdown(out);
    } catch (const ETlsError&) {
    }
    throw;
  }
  ReadInfo();
  if (info_.protocol != "TLSv1.2" && info_.protocol != "TLSv1.3") {
    // A system that ignored the protocol settings: leave rather than talk an old version.
    try {
      Shutdown(out);
    } catch (const ETlsError&) {
    }
    throw ETlsError("TLS handshake failed: the server does not offer TLS 1.2 or later (negotiated " +
                    info_.protocol + ")");
  }
  if (info_.protocol == "TLSv1.2" && !ForwardSecretAead(suite_, info_.cipher)) {
    try {
      Shutdown(out);
    } catch (const ETlsError&) {
    }
    throw ETlsError(
        "TLS handshake failed: the server offers no TLS 1.2 suite with forward secrecy and authenticated "
        "encryption (negotiated " +
        info_.cipher + ")");
  }
  certificate_ = PeerCertificateBytes(&handle_);
  done_ = true;
  context_->HandshakeDone(targetName_);
}

void SchannelEngine::Verify() {
  const TlsClientConfig& config = context_->Config();
  if (!config.verifyPeer && context_->Pin().empty()) return;
  PCCERT_CONTEXT certificate = nullptr;
  SECURITY_STATUS status = ::QueryContextAttributesW(&handle_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
  if (status != SEC_E_OK || certificate == nullptr)
    throw ETlsVerifyError(SspiMessage("The server sent no certificate: untrusted issuer", status));
  struct Release {
    PCCERT_CONTEXT c;
    ~Release() { ::CertFreeCertificateContext(c); }
  } release{certificate};

  // A pin decides alone: its certificate is accepted whatever its chain and name.
  if (!context_->Pin().empty()) {
    if (Sha256Hex(certificate->pbCertEncoded, certificate->cbCertEncoded) != context_->Pin())
      throw ETlsVerifyError("Certificate not accepted: pin mismatch");
    return;
  }

  std::wstring name = rtl::Widen(host_);
  const std::string address = AddressBytes(host_);
  // Checks the chain built by `engine`; returns the reason, or an empty string when accepted.
  // The certificates the chain may be built from: those the server sent and the CA file's.
  HCERTSTORE others = ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  if (others == nullptr)
    throw ETlsVerifyError("Certificate not accepted: untrusted issuer (no certificate store)");
  struct CloseStore {
    HCERTSTORE s;
    ~CloseStore() { ::CertCloseStore(s, 0); }
  } closeOthers{others};
  if (certificate->hCertStore != nullptr) ::CertAddStoreToCollection(others, certificate->hCertStore, 0, 0);
  if (context_->CaStore() != nullptr) ::CertAddStoreToCollection(others, context_->CaStore(), 0, 0);

  auto check = [&](HCERTCHAINENGINE engine) -> std::string {
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH),
                      const_cast<LPSTR>(szOID_SERVER_GATED_CRYPTO), const_cast<LPSTR>(szOID_SGC_NETSCAPE)};
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = 3;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!::CertGetCertificateChain(engine, certificate, nullptr, others, &para, 0, nullptr, &chain))
      return "untrusted issuer";
    HTTPSPolicyCallbackData https{};
    https.cbSize = sizeof https;
    https.dwAuthType = AUTHTYPE_SERVER;
    https.pwszServerName = name.data();
    // An address was matched above; the policy's name check is for names.
    if (!address.empty()) https.fdwChecks = kIgnoreServerName;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &https;
    CERT_CHAIN_POLICY_STATUS result{};
    result.cbSize = sizeof result;
    const BOOL ran = ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result);
    // The policy may pass a chain that ends below any root (Wine does): the chain's own status must
    // be clean as well.
    const DWORD trustErrors = chain->TrustStatus.dwErrorStatus;
    ::CertFreeCertificateChain(chain);
    if (!ran) return "untrusted issuer";
    if (result.dwError == 0 && trustErrors == 0) return std::string();
    return ReasonOf(trustErrors, result.dwError);
  };

  std::string reason = check(nullptr);
  // The CA file adds roots: a chain the system does not trust may end at one of them.
  if (!reason.empty() && context_->CaEngine() != nullptr && reason == "untrusted issuer")
    reason = check(context_->CaEngine());
  if (reason.empty() && !address.empty() && !CertificateHasAddress(certificate, address))
    reason = "name mismatch";
  if (reason.empty() && address.empty() && !CertificateHasDnsName(certificate)) reason = "name mismatch";
  if (!reason.empty()) throw ETlsVerifyError("Certificate not accepted: " + reason);
}

void SchannelEngine::ReadInfo() {
  SecPkgContext_ConnectionInfo connection{};
  DWORD protocol = 0;
  if (::QueryContextAttributesW(&handle_, SECPKG_ATTR_CONNECTION_INFO, &connection) == SEC_E_OK)
    protocol = connection.dwProtocol;
  SecPkgContext_CipherInfo cipher{};
  cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
  if (::QueryContextAttributesW(&handle_, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK) {
    if (protocol == 0) protocol = cipher.dwProtocol;
    suite_ = cipher.dwCipherSuite;
    info_.cipher = cipher.dwCipherSuite != 0 ? SuiteName(cipher.dwCipherSuite) : Narrow(cipher.szCipherSuite);
    // Wine gives no suite number and leaves the hash of the name "<unknown>"; the connection's hash
    // algorithm fills it in.
    const size_t unknown = info_.cipher.find("<unknown>");
    if (unknown != std::string::npos) info_.cipher.replace(unknown, 9, HashName(connection.aiHash));
  }
  if (info_.cipher.empty() && connection.aiCipher != 0)
    info_.cipher =
        "cipher " + Hex32(connection.aiCipher) + ", " + std::to_string(connection.dwCipherStrength) + " bits";
  if ((protocol & SP_PROT_TLS1_3) != 0)
    info_.protocol = "TLSv1.3";
  else if ((protocol & SP_PROT_TLS1_2) != 0)
    info_.protocol = "TLSv1.2";
  else
    info_.protocol = "TLS (" + Hex32(protocol) + ")";
  SecPkgContext_SessionInfo session{};
  info_.resumed = ::QueryContextAttributesW(&handle_, SECPKG_ATTR_SESSION_INFO, &session) == SEC_E_OK &&
                  (session.dwFlags & SSL_SESSION_RECONNECT) != 0;
}

size_t SchannelEngine::Encrypt(const char* data, size_t count, std::string& out) {
  if (!done_) throw ETlsError("TLS: no connection to encrypt for");
  const size_t all = count;
  std::string record;
  while (count > 0) {
    const size_t piece = std::min<size_t>(count, sizes_.cbMaximumMessage);
    record.resize(sizes_.cbHeader + piece + sizes_.cbTrailer);
    std::memcpy(record.data() + sizes_.cbHeader, data, piece);
    SecBuffer buffers[4] = {
        {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
        {static_cast<unsigned long>(piece), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
        {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + piece},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = ::EncryptMessage(&handle_, 0, &desc, 0);
    if (status != SEC_E_OK) throw ETlsError(SspiMessage("TLS encryption failed", status));
    // The trailer may be shorter than the maximum (block padding).
    out.append(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer);
    out.append(static_cast<const char*>(buffers[2].pvBuffer), buffers[2].cbBuffer);
    data += piece;
    count -= piece;
  }
  return all;
}

TlsEngine::DecryptResult SchannelEngine::Decrypt(std::string& in, std::string& plain, std::string& out) {
  if (!done_) throw ETlsError("TLS: no connection to decrypt for");
  bool gotData = false;
  // The records are decrypted where they lie; what they used of `in` is erased once, on the way out.
  size_t used = 0;
  const auto leave = [&](DecryptResult result) {
    in.erase(0, used);
    return result;
  };
  for (;;) {
    if (closed_) return leave(gotData ? DecryptResult::Data : DecryptResult::Closed);
    if (renegotiating_) {
      in.erase(0, used);
      used = 0;
      const bool start = renegotiateStart_;
      renegotiateStart_ = false;
      if (!Drive(in, out, start)) return gotData ? DecryptResult::Data : DecryptResult::NeedMore;
      renegotiating_ = false;
      // TLS 1.3 has no renegotiation, and its post-handshake messages bring no certificate: one that
      // differs from the checked one now is refused all the same.
      const std::string now = PeerCertificateBytes(&handle_);
      if (!now.empty() && now != certificate_)
        throw ETlsVerifyError(
            "Certificate not accepted: the server presented another certificate after the handshake");
      const SECURITY_STATUS status = ::QueryContextAttributesW(&handle_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
      if (status != SEC_E_OK) throw ETlsError(SspiMessage("TLS stream sizes unavailable", status));
      continue;
    }
    const size_t left = in.size() - used;
    if (left == 0) return leave(gotData ? DecryptResult::Data : DecryptResult::NeedMore);
    SecBuffer buffers[4] = {{static_cast<unsigned long>(left), SECBUFFER_DATA, in.data() + used},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = ::DecryptMessage(&handle_, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE)
      return leave(gotData ? DecryptResult::Data : DecryptResult::NeedMore);
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED)
      throw ETlsError(SspiMessage("TLS record could not be decrypted", status));
    size_t plainBytes = 0;
    size_t extraBytes = 0;
    for (const SecBuffer& buffer : buffers) {
      if (buffer.BufferType == SECBUFFER_DATA && buffer.pvBuffer != nullptr) {
        plain.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
        plainBytes += buffer.cbBuffer;
      } else if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer <= left) {
        extraBytes = buffer.cbBuffer;
      }
    }
    used = in.size() - extraBytes;
    if (plainBytes > 0) gotData = true;
    if (status == SEC_I_CONTEXT_EXPIRED) {
      closed_ = true;
      continue;
    }
    if (status == SEC_I_RENEGOTIATE) {
      // In TLS 1.2 the server asks for a renegotiation: new keys and possibly another certificate after
      // the checks. Refused (the server hears close_notify).
      if (info_.protocol == "TLSv1.2") {
        in.erase(0, used);
        try {
          Shutdown(out);
        } catch (const ETlsError&) {
        }
        throw ETlsError("TLS renegotiation refused: the server asked for one");
      }
      // TLS 1.3: a post-handshake message (session ticket, key update): it is in the extra bytes, which
      // go to InitializeSecurityContext as a token.
      renegotiating_ = true;
      renegotiateStart_ = true;
      continue;
    }
    // The end is the close_notify alert (SEC_I_CONTEXT_EXPIRED above); a record of no bytes is just that.
    // Wine, though, reports the peer's close_notify as a successful decryption of nothing.
    if (plainBytes == 0 && extraBytes == 0 && RunningUnderWine()) closed_ = true;
  }
}

void SchannelEngine::Shutdown(std::string& out) {
  if (!haveHandle_) return;
  DWORD type = SCHANNEL_SHUTDOWN;
  SecBuffer token = {sizeof type, SECBUFFER_TOKEN, &type};
  SecBufferDesc desc = {SECBUFFER_VERSION, 1, &token};
  SECURITY_STATUS status = ::ApplyControlToken(&handle_, &desc);
  if (status != SEC_E_OK) throw ETlsError(SspiMessage("TLS shutdown failed", status));
  SecBuffer outBuffer = {0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &outBuffer};
  unsigned long attributes = 0;
  TimeStamp expiry;
  status = ::InitializeSecurityContextW(context_->Credentials(), &handle_,
                                        targetName_.empty() ? nullptr : targetName_.data(), kContextRequest,
                                        0, 0, nullptr, 0, nullptr, &outDesc, &attributes, &expiry);
  if (outBuffer.pvBuffer != nullptr) {
    out.append(static_cast<const char*>(outBuffer.pvBuffer), outBuffer.cbBuffer);
    ::FreeContextBuffer(outBuffer.pvBuffer);
  }
  if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED)
    throw ETlsError(SspiMessage("TLS shutdown failed", status));
}

}  // namespace

std::shared_ptr<TlsContext> CreateTlsContext(const TlsClientConfig& config) {
  return std::make_shared<SchannelContext>(config);
}

}  // namespace net
