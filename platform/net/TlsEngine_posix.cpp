// The TLS engine on OpenSSL: one SSL object over two memory BIOs per connection, so that the I/O handler
// keeps every socket wait, deadline and cancel to itself.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/net/TlsEngine.h"

namespace net {

namespace {

// The oldest OpenSSL error of this thread as text (the queue is cleared), or `fallback`.
std::string OpenSslErrorText(const std::string& fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  if (reason != nullptr) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The reason a chain or name check failed, in the words a user looks for first.
std::string VerifyFailureText(long result) {
  std::string reason;
  switch (result) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      reason = "untrusted issuer";
      break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      reason = "name mismatch";
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CRL_HAS_EXPIRED:
      reason = "expired";
      break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      reason = "not yet valid";
      break;
    default:
      return std::string("Certificate not accepted: ") + X509_verify_cert_error_string(result);
  }
  return "Certificate not accepted: " + reason + " (" + X509_verify_cert_error_string(result) + ")";
}

// The TLS 1.2 suites offered, strongest first.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";

std::string HexOf(const unsigned char* bytes, unsigned int count) {
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    hex += two;
  }
  return hex;
}

class OpenSslContext;

class OpenSslEngine : public TlsEngine {
 public:
  OpenSslEngine(SSL* ssl, const TlsClientConfig& config) : ssl_(ssl), config_(config) {
    rbio_ = BIO_new(BIO_s_mem());
    BIO* wbio = BIO_new(BIO_s_mem());
    if (rbio_ == nullptr || wbio == nullptr) {
      BIO_free(rbio_);
      BIO_free(wbio);
      SSL_free(ssl_);
      throw ETlsError("TLS engine set-up failed: out of memory");
    }
    BIO_set_mem_eof_return(rbio_, -1);  // an empty input means "more to come", never an end
    BIO_set_mem_eof_return(wbio, -1);
    SSL_set_bio(ssl_, rbio_, wbio);  // the SSL owns both from here on
    wbio_ = wbio;
    SSL_set_connect_state(ssl_);
    SSL_set_msg_callback(ssl_, &OpenSslEngine::OnMessage);
    SSL_set_msg_callback_arg(ssl_, this);
  }
  ~OpenSslEngine() override {
    // A connection ended without close_notify (an aborted transfer) would otherwise make OpenSSL mark
    // its session, which a data connection shares with the control connection, as not resumable: the
    // next data connection could then not resume, and servers that require that refuse it.
    SSL_set_shutdown(ssl_, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    SSL_free(ssl_);
  }

  bool Handshake(std::string& in, std::string& out) override {
    ERR_clear_error();
    FeedIn(in);
    const int rc = SSL_do_handshake(ssl_);
    DrainOut(out);
    if (rc == 1) {
      handshakeDone_ = true;
      CheckPin();
      return true;
    }
    const int err = SSL_get_error(ssl_, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return false;
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK && SSL_get_verify_mode(ssl_) != SSL_VERIFY_NONE) {
      ERR_clear_error();
      throw ETlsVerifyError(VerifyFailureText(verify));
    }
    throw ETlsError("TLS handshake failed: " + OpenSslErrorText("the server ended the handshake"));
  }

  size_t Encrypt(const char* data, size_t count, std::string& out) override {
    ERR_clear_error();
    size_t taken = 0;
    while (taken < count) {
      const int piece = static_cast<int>(std::min<size_t>(count - taken, 1u << 30));
      const int rc = SSL_write(ssl_, data + taken, piece);
      if (rc <= 0) {
        const int err = SSL_get_error(ssl_, rc);
        DrainOut(out);
        // The engine must hear from the peer first (a handshake message in flight): not an error, the
        // caller offers the rest again once more bytes came in.
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return taken;
        throw ETlsError("TLS write failed: " + OpenSslErrorText("the connection is closed"));
      }
      taken += static_cast<size_t>(rc);
    }
    DrainOut(out);
    return taken;
  }

  DecryptResult Decrypt(std::string& in, std::string& plain, std::string& out) override {
    ERR_clear_error();
    FeedIn(in);
    bool gotData = false;
    bool closed = false;
    char piece[16384];
    for (;;) {
      const int rc = SSL_read(ssl_, piece, static_cast<int>(sizeof piece));
      if (rc > 0) {
        plain.append(piece, static_cast<size_t>(rc));
        gotData = true;
        continue;
      }
      const int err = SSL_get_error(ssl_, rc);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) break;
      if (err == SSL_ERROR_ZERO_RETURN) {
        closed = true;
        break;
      }
      DrainOut(out);
      const std::string why = OpenSslErrorText("the data does not decrypt");
      if (renegotiationAsked_)
        throw ETlsError("TLS renegotiation refused: the server asked for one (" + why + ")");
      throw ETlsError("TLS record error: " + why);
    }
    DrainOut(out);  // post-handshake replies (key updates)
    if (gotData) return DecryptResult::Data;
    return closed ? DecryptResult::Closed : DecryptResult::NeedMore;
  }

  void Shutdown(std::string& out) override {
    if (!handshakeDone_) return;
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
    DrainOut(out);
  }

  TlsSessionInfo Info() const override {
    TlsSessionInfo info;
    info.protocol = SSL_get_version(ssl_);
    const char* cipher = SSL_get_cipher_name(ssl_);
    info.cipher = cipher != nullptr ? cipher : "";
    info.resumed = SSL_session_reused(ssl_) == 1;
    return info;
  }

 private:
  SSL* ssl_;
  BIO* rbio_ = nullptr;
  BIO* wbio_ = nullptr;
  TlsClientConfig config_;
  bool handshakeDone_ = false;
  bool renegotiationAsked_ = false;  // a HelloRequest came (refused: the server then usually fails)

  // Notes a HelloRequest, so that the failure that follows names the renegotiation.
  static void OnMessage(int write, int, int contentType, const void* bytes, size_t length, SSL*, void* self) {
    if (write == 0 && contentType == SSL3_RT_HANDSHAKE && length > 0 &&
        static_cast<const unsigned char*>(bytes)[0] == SSL3_MT_HELLO_REQUEST)
      static_cast<OpenSslEngine*>(self)->renegotiationAsked_ = true;
  }

  void FeedIn(std::string& in) {
    if (in.empty()) return;
    if (BIO_write(rbio_, in.data(), static_cast<int>(in.size())) != static_cast<int>(in.size())) {
      throw ETlsError("TLS engine: out of memory");
    }
    in.clear();
  }

  void DrainOut(std::string& out) {
    char* data = nullptr;
    const long pending = BIO_get_mem_data(wbio_, &data);
    if (pending <= 0) return;
    out.append(data, static_cast<size_t>(pending));
    (void)BIO_reset(wbio_);
  }

  // A pin replaces the chain and name checks (the context then asks for no verification).
  void CheckPin() {
    if (config_.pinSha256.empty()) return;
    X509* cert = SSL_get0_peer_certificate(ssl_);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (cert == nullptr || X509_digest(cert, EVP_sha256(), digest, &length) != 1) {
      throw ETlsVerifyError("Certificate not accepted: pin mismatch (the server sent no certificate)");
    }
    if (HexOf(digest, length) != config_.pinSha256) {
      throw ETlsVerifyError("Certificate not accepted: pin mismatch (SHA-256 " + HexOf(digest, length) + ")");
    }
  }
};

class OpenSslContext : public TlsContext {
 public:
  explicit OpenSslContext(const TlsClientConfig& config) : config_(config) {
    if (!config_.pinSha256.empty()) config_.pinSha256 = NormalizePinSha256(config_.pinSha256);
    ERR_clear_error();
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr) throw ETlsError("TLS set-up failed: " + OpenSslErrorText("no TLS method"));
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // TLS 1.2: forward secrecy and authenticated encryption only (ECDHE with AES-GCM or ChaCha20-Poly1305);
    // TLS 1.3's suites are all of that kind and stay as OpenSSL has them.
    if (SSL_CTX_set_cipher_list(ctx_, kTls12Ciphers) != 1) {
      const std::string why = OpenSslErrorText("no cipher suite");
      SSL_CTX_free(ctx_);
      throw ETlsError("TLS set-up failed: " + why);
    }
    // A renegotiation would bring a new certificate and new keys after the checks: refused. A server
    // that asks gets a no_renegotiation alert (and usually ends the connection).
    SSL_CTX_set_options(ctx_, SSL_OP_NO_RENEGOTIATION);
    // The handler may offer the rest of a write from a new place after a WANT_READ.
    SSL_CTX_set_mode(ctx_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_app_data(ctx_, this);
    // Sessions are kept here (not in OpenSSL's own cache) for the data connections to resume. With
    // TLS 1.3 a session arrives as a ticket after the handshake, read along with the next records.
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx_, &OpenSslContext::NewSession);
    if (Verifying()) {
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
      if (SSL_CTX_set_default_verify_paths(ctx_) != 1) ERR_clear_error();  // an empty store is no error
      if (!config_.caFile.empty() &&
          SSL_CTX_load_verify_locations(ctx_, config_.caFile.c_str(), nullptr) != 1) {
        const std::string why = OpenSslErrorText("unreadable");
        SSL_CTX_free(ctx_);
        throw ETlsError("Cannot read the CA file \"" + config_.caFile + "\": " + why);
      }
    } else {
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    }
  }

  ~OpenSslContext() override {
    if (lastSession_ != nullptr) SSL_SESSION_free(lastSession_);
    SSL_CTX_free(ctx_);
  }

  std::unique_ptr<TlsEngine> NewEngine(const std::string& hostGiven, bool resumeLastSession) override {
    const std::string host = CertificateHostName(hostGiven);
    ERR_clear_error();
    SSL* ssl = SSL_new(ctx_);
    if (ssl == nullptr) throw ETlsError("TLS set-up failed: " + OpenSslErrorText("out of memory"));
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
    const bool isIP = ip != nullptr;
    ASN1_OCTET_STRING_free(ip);
    // SNI carries names only; an address is checked against the certificate's IP entries.
    if (!isIP && !host.empty()) SSL_set_tlsext_host_name(ssl, host.c_str());
    if (Verifying()) {
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
      // The name is looked for in the subjectAltName only: a name in the subject's CN alone is what
      // RFC 6125 and browsers no longer accept.
      X509_VERIFY_PARAM_set_hostflags(
          param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
      const int ok = isIP ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                          : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
      if (ok != 1) {
        SSL_free(ssl);
        throw ETlsError("TLS set-up failed: cannot check the host name \"" + host + "\"");
      }
    }
    if (resumeLastSession) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (lastSession_ != nullptr) SSL_set_session(ssl, lastSession_);
    }
    ERR_clear_error();
    return std::make_unique<OpenSslEngine>(ssl, config_);
  }

  const TlsClientConfig& Config() const override { return config_; }

 private:
  TlsClientConfig config_;
  SSL_CTX* ctx_ = nullptr;
  std::mutex mutex_;  // the control connection stores while a data connection may read
  SSL_SESSION* lastSession_ = nullptr;

  bool Verifying() const { return config_.verifyPeer && config_.pinSha256.empty(); }

  static int NewSession(SSL* ssl, SSL_SESSION* session) {
    auto* self = static_cast<OpenSslContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (self == nullptr || SSL_SESSION_is_resumable(session) != 1) return 0;
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->lastSession_ != nullptr) SSL_SESSION_free(self->lastSession_);
    self->lastSession_ = session;
    return 1;  // the reference is ours now
  }
};

}  // namespace

std::shared_ptr<TlsContext> CreateTlsContext(const TlsClientConfig& config) {
  return std::make_shared<OpenSslContext>(config);
}

}  // namespace net
