#include "client/stun.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>

#include "client/endpoint.hpp"
#include "rtc/base/random.hpp"

namespace zorvane::client::stun {

namespace {

// SipHash-1-3 with a 128-bit result over nothing, under keys drawn once per thread; the first key moves on by
// one for every id, so ids never repeat on a thread and cannot be guessed from outside.
class IdGenerator {
 public:
  IdGenerator() : k0_(rtc::random_u64()), k1_(rtc::random_u64()), mac_(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr)) {}
  IdGenerator(const IdGenerator&) = delete;
  IdGenerator& operator=(const IdGenerator&) = delete;
  ~IdGenerator() { EVP_MAC_free(mac_); }

  TransactionId next() {
    std::array<std::uint8_t, 16> key{};
    for (int i = 0; i < 8; ++i) {
      key[i] = static_cast<std::uint8_t>(k0_ >> (8 * i));
      key[8 + i] = static_cast<std::uint8_t>(k1_ >> (8 * i));
    }
    ++k0_;
    std::array<std::uint8_t, 16> out{};
    TransactionId id{};
    if (siphash(key, out)) {
      std::memcpy(id.data(), out.data(), id.size());
    } else {
      rtc::random_bytes(id);  // only ids that compare unequal matter
    }
    return id;
  }

 private:
  bool siphash(const std::array<std::uint8_t, 16>& key, std::array<std::uint8_t, 16>& out) {
    if (!mac_) return false;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac_);
    if (!ctx) return false;
    std::size_t size = out.size();
    unsigned c_rounds = 1;
    unsigned d_rounds = 3;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds), OSSL_PARAM_construct_end()};
    std::size_t written = 0;
    bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
              EVP_MAC_final(ctx, out.data(), &written, out.size()) == 1 && written == out.size();
    EVP_MAC_CTX_free(ctx);
    return ok;
  }

  std::uint64_t k0_;
  std::uint64_t k1_;
  EVP_MAC* mac_;
};

}  // namespace

TransactionId transaction_id() {
  thread_local IdGenerator generator;
  return generator.next();
}

std::vector<std::uint8_t> binding_request(const TransactionId& id) {
  return rtc::stun::MessageBuilder(rtc::stun::kBinding, rtc::stun::Class::Request, id).finish(std::nullopt, false);
}

std::optional<rtc::SocketAddr> stun_parse_binding_response(std::span<const std::uint8_t> bytes,
                                                           const TransactionId& id) {
  namespace codec = rtc::stun;
  auto m = codec::MessageView::frame(bytes);
  if (!m || m->method() != codec::kBinding || m->message_class() != codec::Class::Success || m->transaction_id() != id)
    return std::nullopt;
  std::optional<rtc::SocketAddr> mapped;
  auto attributes = m->attributes();
  while (auto a = attributes.next()) {
    if (a->type == codec::attr::kXorMappedAddress) {
      if (auto xored = codec::read_address(a->value, true, id)) return xored;
    } else if (a->type == codec::attr::kMappedAddress && !mapped) {
      mapped = codec::read_address(a->value, false, id);
    }
  }
  if (attributes.overrun()) return std::nullopt;
  return mapped;
}

BindingQuery::BindingQuery(const rtc::SocketAddr& server)
    : server_(server), id_(transaction_id()), request_(binding_request(id_)) {}

BindingQuery::Step BindingQuery::poll(rtc::Instant now) {
  if (attempts_ == 0 || (now >= deadline_ && attempts_ < kAttempts)) {
    ++attempts_;
    deadline_ = now + kWait;
    return Send{request_};
  }
  if (now >= deadline_) return StunError{StunError::Kind::NoResponse, {}, server_};
  return deadline_;
}

std::optional<rtc::SocketAddr> BindingQuery::handle_datagram(const rtc::SocketAddr& source,
                                                             std::span<const std::uint8_t> bytes) const {
  if (!same_endpoint(source, server_)) return std::nullopt;
  return stun_parse_binding_response(bytes, id_);
}

}  // namespace zorvane::client::stun
