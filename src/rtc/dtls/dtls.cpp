#include "rtc/dtls/dtls.hpp"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>

namespace zorvane::rtc {
namespace {

constexpr int kHandshakeMtu = 1200;

int ex_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

std::string openssl_error() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

BIO_METHOD* out_method();

// OpenSSL asks for the next retransmission timeout; start shorter than its 1 s and double up to 3.2 s.
unsigned int timer_cb(SSL*, unsigned int previous_us) {
  if (previous_us == 0) return 200'000;
  return std::min(previous_us * 2, 3'200'000u);
}

}  // namespace

std::string_view srtp_profile_name(SrtpProfile p) {
  switch (p) {
    case SrtpProfile::AeadAes128Gcm:
      return "SRTP_AEAD_AES_128_GCM";
    case SrtpProfile::AeadAes256Gcm:
      return "SRTP_AEAD_AES_256_GCM";
    case SrtpProfile::Aes128CmSha1_80:
      return "SRTP_AES128_CM_SHA1_80";
  }
  return "";
}

std::string sha256_fingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert, EVP_sha256(), md, &len) != 1) return {};
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    if (i) out += ':';
    out += fmt::format("{:02X}", md[i]);
  }
  return out;
}

Certificate::~Certificate() {
  X509_free(x509_);
  EVP_PKEY_free(key_);
}

Result<std::shared_ptr<const Certificate>> Certificate::generate() {
  std::shared_ptr<Certificate> c(new Certificate());
  c->key_ = EVP_EC_gen("P-256");
  if (!c->key_) return fail(Error::Kind::Dtls, "certificate key: " + openssl_error());
  c->x509_ = X509_new();
  if (!c->x509_) return fail(Error::Kind::Dtls, "certificate: " + openssl_error());
  X509_set_version(c->x509_, 2);
  unsigned char serial[8];
  if (RAND_bytes(serial, sizeof serial) != 1) return fail(Error::Kind::Dtls, "certificate serial: " + openssl_error());
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c->x509_));
  BN_free(bn);
  // Browsers backdate by a day against clock skew; 30 days is ample for a certificate made per run.
  X509_gmtime_adj(X509_getm_notBefore(c->x509_), -86400);
  X509_gmtime_adj(X509_getm_notAfter(c->x509_), 30L * 86400);
  X509_NAME* name = X509_get_subject_name(c->x509_);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("zorvane"), -1, -1, 0);
  X509_set_issuer_name(c->x509_, name);
  X509_set_pubkey(c->x509_, c->key_);
  if (X509_sign(c->x509_, c->key_, EVP_sha256()) == 0)
    return fail(Error::Kind::Dtls, "certificate sign: " + openssl_error());
  c->fingerprint_ = sha256_fingerprint(c->x509_);
  return std::shared_ptr<const Certificate>(std::move(c));
}

namespace {

BIO_METHOD* out_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zorvane dtls datagrams");
    BIO_meth_set_create(m, [](BIO* b) {
      BIO_set_init(b, 1);
      return 1;
    });
    BIO_meth_set_destroy(m, [](BIO*) { return 1; });
    return m;
  }();
  return method;
}

}  // namespace

int DtlsEndpoint::write_cb(BIO* bio, const char* data, int len) {
  auto* self = static_cast<DtlsEndpoint*>(BIO_get_data(bio));
  if (!self || len < 0) return -1;
  self->out_.emplace_back(reinterpret_cast<const std::uint8_t*>(data),
                          reinterpret_cast<const std::uint8_t*>(data) + len);
  return len;
}

long DtlsEndpoint::ctrl_cb(BIO*, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_DGRAM_QUERY_MTU:
      return 0;
    case BIO_CTRL_WPENDING:
    case BIO_CTRL_PENDING:
      return 0;
    default:
      return 0;
  }
}

int DtlsEndpoint::verify_cb(int, X509_STORE_CTX* store) {
  // Self-signed certificates are the rule in WebRTC: the fingerprint from the SDP is the only trust anchor.
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* self = ssl ? static_cast<DtlsEndpoint*>(SSL_get_ex_data(ssl, ex_index())) : nullptr;
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  if (!self || !cert) return 0;
  if (sha256_fingerprint(cert) != self->remote_fingerprint_) {
    self->fingerprint_mismatch_ = true;
    return 0;
  }
  return 1;
}

Result<std::unique_ptr<DtlsEndpoint>> DtlsEndpoint::create(std::shared_ptr<const Certificate> cert, DtlsRole role,
                                                           std::string remote_fingerprint) {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = out_method();
    BIO_meth_set_write(m, &DtlsEndpoint::write_cb);
    BIO_meth_set_ctrl(m, &DtlsEndpoint::ctrl_cb);
    return m;
  }();
  std::unique_ptr<DtlsEndpoint> e(new DtlsEndpoint());
  e->cert_ = std::move(cert);
  e->role_ = role;
  for (auto& c : remote_fingerprint)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  e->remote_fingerprint_ = std::move(remote_fingerprint);

  e->ctx_ = SSL_CTX_new(DTLS_method());
  if (!e->ctx_) return fail(Error::Kind::Dtls, "DTLS context: " + openssl_error());
  SSL_CTX_set_min_proto_version(e->ctx_, DTLS1_2_VERSION);
  SSL_CTX_set_options(e->ctx_, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_read_ahead(e->ctx_, 1);
  SSL_CTX_set_verify(e->ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, &DtlsEndpoint::verify_cb);
  if (SSL_CTX_use_certificate(e->ctx_, e->cert_->x509()) != 1 || SSL_CTX_use_PrivateKey(e->ctx_, e->cert_->key()) != 1)
    return fail(Error::Kind::Dtls, "DTLS certificate: " + openssl_error());
  // Unlike the rest of OpenSSL this call returns 0 on success.
  if (SSL_CTX_set_tlsext_use_srtp(e->ctx_, "SRTP_AEAD_AES_128_GCM:SRTP_AEAD_AES_256_GCM:SRTP_AES128_CM_SHA1_80") != 0)
    return fail(Error::Kind::Dtls, "DTLS-SRTP profiles: " + openssl_error());

  e->ssl_ = SSL_new(e->ctx_);
  if (!e->ssl_) return fail(Error::Kind::Dtls, "DTLS session: " + openssl_error());
  SSL_set_ex_data(e->ssl_, ex_index(), e.get());
  e->in_ = BIO_new(BIO_s_mem());
  BIO_set_mem_eof_return(e->in_, -1);
  BIO* out = BIO_new(method);
  BIO_set_data(out, e.get());
  SSL_set_bio(e->ssl_, e->in_, out);
  SSL_set_mtu(e->ssl_, kHandshakeMtu - 28 - 8);  // minus IPv6/UDP headers
  DTLS_set_timer_cb(e->ssl_, timer_cb);
  if (role == DtlsRole::Client)
    SSL_set_connect_state(e->ssl_);
  else
    SSL_set_accept_state(e->ssl_);
  return e;
}

DtlsEndpoint::~DtlsEndpoint() {
  if (ssl_) SSL_free(ssl_);  // frees both BIOs
  if (ctx_) SSL_CTX_free(ctx_);
}

void DtlsEndpoint::fail_with(std::string reason) {
  state_ = State::Failed;
  reason_ = std::move(reason);
  timer_.reset();
}

void DtlsEndpoint::start(Instant now) {
  if (state_ != State::Idle) return;
  state_ = State::Handshaking;
  started_ = now;
  if (role_ == DtlsRole::Client) drive(now);
}

void DtlsEndpoint::drive(Instant now) {
  if (state_ != State::Handshaking) return;
  ERR_clear_error();
  const int r = SSL_do_handshake(ssl_);
  if (r == 1) {
    if (!export_keying()) return;
    state_ = State::Connected;
    timer_.reset();
    read_app_data();
    return;
  }
  const int err = SSL_get_error(ssl_, r);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
    update_timer(now);
    return;
  }
  if (fingerprint_mismatch_) return fail_with("remote fingerprint does not match");
  fail_with("DTLS handshake failed: " + openssl_error());
}

bool DtlsEndpoint::export_keying() {
  const SRTP_PROTECTION_PROFILE* p = SSL_get_selected_srtp_profile(ssl_);
  if (!p) {
    fail_with("DTLS-SRTP: no protection profile agreed");
    return false;
  }
  SrtpProfile profile;
  std::size_t key_len = 16, salt_len = 14;
  switch (p->id) {
    case SRTP_AEAD_AES_128_GCM:
      profile = SrtpProfile::AeadAes128Gcm;
      salt_len = 12;
      break;
    case SRTP_AEAD_AES_256_GCM:
      profile = SrtpProfile::AeadAes256Gcm;
      key_len = 32;
      salt_len = 12;
      break;
    case SRTP_AES128_CM_SHA1_80:
      profile = SrtpProfile::Aes128CmSha1_80;
      break;
    default:
      fail_with(fmt::format("DTLS-SRTP: unsupported profile {}", p->name));
      return false;
  }
  // A handshake without a peer certificate cannot have been checked against the fingerprint.
  X509* peer = SSL_get1_peer_certificate(ssl_);
  const bool matches = peer && sha256_fingerprint(peer) == remote_fingerprint_;
  X509_free(peer);
  if (!matches) {
    fail_with("remote fingerprint does not match");
    return false;
  }
  std::vector<std::uint8_t> m(2 * (key_len + salt_len));
  static constexpr char kLabel[] = "EXTRACTOR-dtls_srtp";
  if (SSL_export_keying_material(ssl_, m.data(), m.size(), kLabel, sizeof kLabel - 1, nullptr, 0, 0) != 1) {
    fail_with("DTLS-SRTP: key export failed");
    return false;
  }
  // client key | server key | client salt | server salt
  auto key_of = [&](bool client) {
    std::vector<std::uint8_t> k(m.begin() + static_cast<std::ptrdiff_t>(client ? 0 : key_len),
                                m.begin() + static_cast<std::ptrdiff_t>(client ? key_len : 2 * key_len));
    const std::size_t salt_at = 2 * key_len + (client ? 0 : salt_len);
    k.insert(k.end(), m.begin() + static_cast<std::ptrdiff_t>(salt_at),
             m.begin() + static_cast<std::ptrdiff_t>(salt_at + salt_len));
    return k;
  };
  const bool client = role_ == DtlsRole::Client;
  keying_ = SrtpKeying{profile, key_of(client), key_of(!client)};
  OPENSSL_cleanse(m.data(), m.size());
  return true;
}

void DtlsEndpoint::update_timer(Instant now) {
  timeval tv{};
  // The timeval is only meaningful when this returns 1.
  if (DTLSv1_get_timeout(ssl_, &tv) == 1)
    timer_ = now + std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
  else
    timer_.reset();
}

void DtlsEndpoint::handle_datagram(Instant now, std::span<const std::uint8_t> bytes) {
  if (state_ == State::Failed || state_ == State::Closed) return;
  if (state_ == State::Idle) {
    // A server hears the ClientHello before anyone told it to start.
    if (role_ != DtlsRole::Server) return;
    state_ = State::Handshaking;
    started_ = now;
  }
  BIO_write(in_, bytes.data(), static_cast<int>(bytes.size()));
  if (state_ == State::Handshaking) {
    drive(now);
    return;
  }
  read_app_data();
}

void DtlsEndpoint::read_app_data() {
  std::uint8_t buf[16384];
  for (;;) {
    ERR_clear_error();
    const int n = SSL_read(ssl_, buf, sizeof buf);
    if (n > 0) {
      app_in_.emplace_back(buf, buf + n);
      continue;
    }
    const int err = SSL_get_error(ssl_, n);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return;
    if (err == SSL_ERROR_ZERO_RETURN) {
      state_ = State::Closed;
      reason_ = "DTLS closed by the remote side";
      return;
    }
    return fail_with("DTLS: " + openssl_error());
  }
}

void DtlsEndpoint::handle_timeout(Instant now) {
  if (state_ != State::Handshaking) return;
  if (started_ && now - *started_ >= kHandshakeLimit) return fail_with("DTLS handshake timed out");
  if (!timer_ || now < *timer_) return;
  ERR_clear_error();
  if (DTLSv1_handle_timeout(ssl_) < 0) return fail_with("DTLS retransmission failed: " + openssl_error());
  update_timer(now);
}

std::optional<Instant> DtlsEndpoint::next_timeout() const {
  if (state_ != State::Handshaking) return std::nullopt;
  std::optional<Instant> t = timer_;
  if (started_ && (!t || *started_ + kHandshakeLimit < *t)) t = *started_ + kHandshakeLimit;
  return t;
}

std::optional<std::vector<std::uint8_t>> DtlsEndpoint::poll_datagram() {
  if (out_.empty()) return std::nullopt;
  auto d = std::move(out_.front());
  out_.pop_front();
  return d;
}

std::optional<std::vector<std::uint8_t>> DtlsEndpoint::poll_app_data() {
  if (app_in_.empty()) return std::nullopt;
  auto d = std::move(app_in_.front());
  app_in_.pop_front();
  return d;
}

bool DtlsEndpoint::write(std::span<const std::uint8_t> bytes) {
  if (state_ != State::Connected) return false;
  ERR_clear_error();
  return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

void DtlsEndpoint::close() {
  if (state_ == State::Connected || state_ == State::Handshaking) SSL_shutdown(ssl_);
  if (state_ != State::Failed) {
    state_ = State::Closed;
    reason_ = "closed";
  }
  timer_.reset();
}

}  // namespace zorvane::rtc
