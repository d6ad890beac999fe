#include "client/turn_allocation.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/overloaded.hpp"
#include "client/endpoint.hpp"
#include "rtc/engine/engine.hpp"
#include "rtc/ice/candidate.hpp"

namespace zorvane::client::turn {

namespace asio = boost::asio;

// GCC 12 pairs the coroutine frame's own operator delete with a plain new here, a known false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {

// Where one step of the exchange leaves it: going on, allocated, or failed.
using Progress = std::expected<std::optional<rtc::SocketAddr>, PeerError>;

asio::awaitable<Progress> send_request(const stun::LocalSocket& socket, asio::ip::udp::endpoint to,
                                       std::span<const std::uint8_t> bytes) {
  auto [ec, n] = co_await socket.socket->async_send_to(asio::buffer(bytes.data(), bytes.size()), to,
                                                       asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(PeerError::io(ec));
  co_return std::nullopt;
}

asio::awaitable<Progress> await_answer(const stun::LocalSocket& socket, AllocateExchange& exchange,
                                       std::span<std::uint8_t> buffer, rtc::Instant until) {
  auto got = co_await stun::receive_until(*socket.socket, buffer, until);
  if (!got) co_return std::unexpected(PeerError::io(got.error()));
  if (*got) exchange.handle_datagram((*got)->first, buffer.first((*got)->second), rtc::Clock::now());
  co_return std::nullopt;
}

asio::awaitable<Progress> ended(Progress end) {
  co_return end;
}

}  // namespace

asio::awaitable<std::expected<rtc::SocketAddr, PeerError>> allocate_relay(
    rtc::Engine& engine, std::optional<TurnClient>& turn, stun::LocalSocket primary,
    std::optional<stun::LocalSocket> second, rtc::SocketAddr server, std::string username, std::string credential) {
  const stun::LocalSocket chosen = stun::socket_for(primary, second, server);
  if (chosen.local_addr.family() != server.family())
    co_return std::unexpected(PeerError::unexpected(fmt::format("turn {} is not the ip family of any socket", server)));

  AllocateExchange exchange(server, std::move(username), std::move(credential));
  const auto destination = to_endpoint(server);
  std::array<std::uint8_t, 1500> buffer{};
  std::optional<rtc::SocketAddr> relayed;
  while (!relayed) {
    auto step = exchange.poll(rtc::Clock::now());
    auto progress = co_await std::visit(
        overloaded{
            [&](const AllocateExchange::Send& send) { return send_request(chosen, destination, send.bytes); },
            [&](rtc::Instant until) { return await_answer(chosen, exchange, buffer, until); },
            [](const Allocated& a) { return ended(a.relayed); },
            [](PeerError& error) { return ended(std::unexpected(std::move(error))); },
        },
        step);
    if (!progress) co_return std::unexpected(std::move(progress.error()));
    relayed = *progress;
  }

  auto candidate = rtc::Candidate::relayed(*relayed, chosen.local_addr, "udp");
  if (!candidate) co_return std::unexpected(PeerError::engine(candidate.error()));
  engine.add_local_candidate(std::move(*candidate));
  turn = exchange.take_client();
  co_return *relayed;
}
#pragma GCC diagnostic pop

}  // namespace zorvane::client::turn
