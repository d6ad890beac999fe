#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtc/base/error.hpp"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace zorvane::rtc {

// A self-signed ECDSA P-256 certificate and its SHA-256 fingerprint ("AA:BB:…").
class Certificate {
 public:
  static Result<std::shared_ptr<const Certificate>> generate();
  ~Certificate();
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  const std::string& fingerprint() const { return fingerprint_; }
  X509* x509() const { return x509_; }
  EVP_PKEY* key() const { return key_; }

 private:
  Certificate() = default;
  X509* x509_ = nullptr;
  EVP_PKEY* key_ = nullptr;
  std::string fingerprint_;
};

// SHA-256 over the DER form, upper-case hex pairs joined by ':'.
std::string sha256_fingerprint(X509* cert);

enum class DtlsRole : std::uint8_t { Client, Server };

// The DTLS-SRTP protection profiles the engine offers, in order of preference.
enum class SrtpProfile : std::uint8_t { AeadAes128Gcm, AeadAes256Gcm, Aes128CmSha1_80 };

std::string_view srtp_profile_name(SrtpProfile p);

// Keys and salts exported after the handshake (RFC 5764 section 4.2), already split by direction.
struct SrtpKeying {
  SrtpProfile profile;
  std::vector<std::uint8_t> local;   // our sending key followed by its salt
  std::vector<std::uint8_t> remote;  // the other side's
};

// One DTLS 1.2 association over OpenSSL: datagrams in through a memory BIO, out through a BIO that keeps each
// write as one datagram. OpenSSL times retransmissions with its own clock; the endpoint maps its
// remaining time onto the caller's `now`.
class DtlsEndpoint {
 public:
  enum class State : std::uint8_t { Idle, Handshaking, Connected, Closed, Failed };

  // `remote_fingerprint` is the value of the peer's a=fingerprint:sha-256 line.
  static Result<std::unique_ptr<DtlsEndpoint>> create(std::shared_ptr<const Certificate> cert, DtlsRole role,
                                                      std::string remote_fingerprint);
  ~DtlsEndpoint();
  DtlsEndpoint(const DtlsEndpoint&) = delete;
  DtlsEndpoint& operator=(const DtlsEndpoint&) = delete;

  DtlsRole role() const { return role_; }
  State state() const { return state_; }
  // Why the endpoint failed or closed ("remote fingerprint does not match", …).
  const std::string& reason() const { return reason_; }

  // The client sends its ClientHello; a server only waits.
  void start(Instant now);
  void handle_datagram(Instant now, std::span<const std::uint8_t> bytes);
  void handle_timeout(Instant now);
  std::optional<Instant> next_timeout() const;

  std::optional<std::vector<std::uint8_t>> poll_datagram();
  // Application data received after the handshake (SCTP packets in the data channel part).
  std::optional<std::vector<std::uint8_t>> poll_app_data();
  // Application data to send; false unless connected.
  bool write(std::span<const std::uint8_t> bytes);

  // Present once connected.
  const std::optional<SrtpKeying>& srtp_keying() const { return keying_; }
  // Sends close_notify.
  void close();

  // Handshakes that have not finished after this long are given up.
  static constexpr Duration kHandshakeLimit = std::chrono::seconds(30);

 private:
  DtlsEndpoint() = default;
  void drive(Instant now);
  void read_app_data();
  void update_timer(Instant now);
  void fail_with(std::string reason);
  bool export_keying();
  static int write_cb(BIO* bio, const char* data, int len);
  static long ctrl_cb(BIO* bio, int cmd, long num, void* ptr);
  static int verify_cb(int preverify_ok, X509_STORE_CTX* ctx);

  std::shared_ptr<const Certificate> cert_;
  DtlsRole role_ = DtlsRole::Client;
  std::string remote_fingerprint_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  State state_ = State::Idle;
  std::string reason_;
  bool fingerprint_mismatch_ = false;
  std::optional<Instant> started_;
  std::optional<Instant> timer_;
  std::deque<std::vector<std::uint8_t>> out_;
  std::deque<std::vector<std::uint8_t>> app_in_;
  std::optional<SrtpKeying> keying_;
};

}  // namespace zorvane::rtc
