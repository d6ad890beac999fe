#include "client/stun.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "base/overloaded.hpp"
#include "client/endpoint.hpp"
#include "rtc/base/random.hpp"
#include "rtc/engine/engine.hpp"
#include "rtc/ice/candidate.hpp"

namespace zorvane::client::stun {

namespace asio = boost::asio;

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

const LocalSocket& socket_for(const LocalSocket& primary, const std::optional<LocalSocket>& second,
                              const rtc::SocketAddr& server) {
  if (second && second->local_addr.family() == server.family()) return *second;
  return primary;
}

asio::awaitable<std::expected<std::optional<std::pair<rtc::SocketAddr, std::size_t>>, std::error_code>> receive_until(
    asio::ip::udp::socket& socket, std::span<std::uint8_t> buffer, rtc::Instant deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(socket.get_executor(), deadline);
  asio::ip::udp::endpoint from;
  auto result = co_await (socket.async_receive_from(asio::buffer(buffer.data(), buffer.size()), from,
                                                    asio::as_tuple(asio::use_awaitable)) ||
                          timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  using Received = std::expected<std::optional<std::pair<rtc::SocketAddr, std::size_t>>, std::error_code>;
  co_return std::visit(overloaded{
                           [&](const std::tuple<boost::system::error_code, std::size_t>& got) -> Received {
                             const auto& [ec, n] = got;
                             if (ec) return std::unexpected(ec);
                             auto source = from_endpoint(from);
                             if (!source) return std::nullopt;
                             return std::pair{*source, n};
                           },
                           [](const std::tuple<boost::system::error_code>&) -> Received { return std::nullopt; },
                       },
                       result);
}

// GCC 12 pairs the coroutine frame's own operator delete with a plain new here, a known false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {

// Where one step of the query leaves it: still waiting, answered with the mapped address, or failed.
using Progress = std::expected<std::optional<rtc::SocketAddr>, StunError>;

asio::awaitable<Progress> send_request(const LocalSocket& socket, asio::ip::udp::endpoint to,
                                       std::span<const std::uint8_t> bytes) {
  auto [ec, n] = co_await socket.socket->async_send_to(asio::buffer(bytes.data(), bytes.size()), to,
                                                       asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(StunError{StunError::Kind::Io, ec, {}});
  co_return std::nullopt;
}

asio::awaitable<Progress> await_answer(const LocalSocket& socket, const BindingQuery& query,
                                       std::span<std::uint8_t> buffer, rtc::Instant until) {
  auto got = co_await receive_until(*socket.socket, buffer, until);
  if (!got) co_return std::unexpected(StunError{StunError::Kind::Io, got.error(), {}});
  if (!*got) co_return std::nullopt;
  co_return query.handle_datagram((*got)->first, buffer.first((*got)->second));
}

asio::awaitable<Progress> give_up(StunError error) {
  co_return std::unexpected(error);
}

}  // namespace

asio::awaitable<std::expected<rtc::SocketAddr, PeerError>> query_mapped_address(rtc::Engine& engine,
                                                                                LocalSocket primary,
                                                                                std::optional<LocalSocket> second,
                                                                                rtc::SocketAddr server) {
  const LocalSocket chosen = socket_for(primary, second, server);
  if (chosen.local_addr.family() != server.family())
    co_return std::unexpected(PeerError::unexpected(fmt::format("stun {} is not the ip family of any socket", server)));

  BindingQuery query(server);
  const auto destination = to_endpoint(server);
  std::array<std::uint8_t, 512> buffer{};
  std::optional<rtc::SocketAddr> mapped;
  while (!mapped) {
    const auto step = query.poll(rtc::Clock::now());
    auto progress = co_await std::visit(
        overloaded{
            [&](const BindingQuery::Send& send) { return send_request(chosen, destination, send.bytes); },
            [&](rtc::Instant until) { return await_answer(chosen, query, buffer, until); },
            [](const StunError& error) { return give_up(error); },
        },
        step);
    if (!progress) co_return std::unexpected(PeerError{PeerError::Stun{progress.error()}});
    mapped = *progress;
  }

  // A NAT may keep the IP and change only the port: that mapping is still an address the peer must be offered.
  const auto mapped_ip = mapped->ip_bytes();
  const auto local_ip = chosen.local_addr.ip_bytes();
  if (mapped->family() != chosen.local_addr.family() || mapped->port() != chosen.local_addr.port() ||
      !std::equal(mapped_ip.begin(), mapped_ip.end(), local_ip.begin(), local_ip.end())) {
    auto candidate = rtc::Candidate::server_reflexive(*mapped, chosen.local_addr, "udp");
    if (!candidate) co_return std::unexpected(PeerError::engine(candidate.error()));
    engine.add_local_candidate(std::move(*candidate));
  }
  co_return *mapped;
}
#pragma GCC diagnostic pop

}  // namespace zorvane::client::stun
