#include "client/stun_query.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/overloaded.hpp"
#include "client/endpoint.hpp"
#include "rtc/engine/engine.hpp"
#include "rtc/ice/candidate.hpp"

namespace zorvane::client::stun {

namespace asio = boost::asio;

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
