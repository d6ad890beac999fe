#include "app/session/gathering.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/session/member_texts.hpp"
#include "client/endpoint.hpp"

namespace zorvane::session {
namespace {

namespace asio = boost::asio;
using client::PeerError;

constexpr std::string_view kNoRelayVariable = "ZORVANE_TEST_P2P_NO_RELAY";

struct AddressPair {
  std::optional<asio::ip::address> v4;
  std::optional<asio::ip::address> v6;
};

std::expected<AddressPair, PeerError> local_addresses(const GatheringRequest& request) {
  AddressPair pair;
  auto place = [&](const asio::ip::address& ip) { (ip.is_v4() ? pair.v4 : pair.v6) = ip; };
  if (!request.fallback_target) {
    place(request.local_ip);
    return pair;
  }
  pair.v4 = local_ipv4_probe(request.probes);
  pair.v6 = local_ipv6_probe(request.probes);
  if (!pair.v4 && !pair.v6) {
    auto toward = udp_connect(*request.fallback_target);
    if (!toward) return std::unexpected(PeerError::io(toward.error()));
    place(*toward);
  }
  return pair;
}

std::expected<rtc::SocketAddr, PeerError> local_of(const asio::ip::udp::socket& socket) {
  boost::system::error_code ec;
  const auto endpoint = socket.local_endpoint(ec);
  if (ec) return std::unexpected(PeerError::io(ec));
  auto local = client::from_endpoint(endpoint);
  if (!local) return std::unexpected(PeerError::io(std::make_error_code(std::errc::address_family_not_supported)));
  return *local;
}

std::expected<void, PeerError> add_host_candidate(rtc::Engine& engine, const rtc::SocketAddr& local) {
  auto host = rtc::Candidate::host(local, "udp");
  if (!host) return std::unexpected(PeerError::engine(host.error()));
  engine.add_local_candidate(std::move(*host));
  return {};
}

std::expected<client::Peer, PeerError> build_peer(const asio::any_io_executor& executor,
                                                  const GatheringRequest& request, const AddressPair& pair,
                                                  bool relay_only) {
  const auto primary_ip = pair.v4 ? pair.v4 : pair.v6;
  if (!primary_ip) return std::unexpected(PeerError::unexpected("no local address"));
  auto bound = client::bind_udp_socket(executor, socket_addr_of(*primary_ip, 0));
  if (!bound) return std::unexpected(PeerError::io(bound.error()));
  auto socket = std::make_shared<asio::ip::udp::socket>(std::move(*bound));
  auto local = local_of(*socket);
  if (!local) return std::unexpected(local.error());

  const auto now = request.clock->now();
  client::Peer peer(request.config.build(now), std::move(socket), *local);
  if (!relay_only) {
    if (auto added = add_host_candidate(peer.engine, *local); !added) return std::unexpected(added.error());
  }
  if (pair.v4 && pair.v6 && !relay_only) {
    auto second = client::bind_udp_socket(executor, socket_addr_of(*pair.v6, 0));
    if (!second) return std::unexpected(PeerError::io(second.error()));
    auto second_socket = std::make_shared<asio::ip::udp::socket>(std::move(*second));
    auto second_local = local_of(*second_socket);
    if (!second_local) return std::unexpected(second_local.error());
    if (auto added = add_host_candidate(peer.engine, *second_local); !added) return std::unexpected(added.error());
    peer.second_socket = client::SecondSocket{std::move(second_socket), *second_local};
  }
  client::set_send_limiter(peer, request.limiter, now);
  return peer;
}

// GCC 12 pairs the coroutine frame's own operator delete with a plain new here, a known false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> stun_stage(client::Peer& peer, const std::vector<protocol::IceServer>& servers,
                                 std::vector<std::string>& notes) {
  for (const auto& local : client::local_addrs(peer)) {
    std::optional<rtc::SocketAddr> server;
    for (const auto& entry : servers) {
      for (const auto& url : entry.urls) {
        auto target = stun_url_target(url);
        if (!target) continue;
        server = co_await resolve_first_of_family(target->first, target->second, local.is_v4());
        if (server) break;
      }
      if (server) break;
    }
    if (!server) continue;
    auto mapped = co_await client::stun::query_mapped_address(peer, *server);
    if (!mapped) notes.push_back(fmt::format("stun {} falhou: {}", *server, mapped.error()));
  }
}

struct TurnServer {
  rtc::SocketAddr address;
  std::string username;
  std::string credential;
};

asio::awaitable<std::optional<TurnServer>> choose_turn_server(const std::vector<protocol::IceServer>& servers) {
  for (const auto& entry : servers) {
    if (!entry.username || !entry.credential) continue;
    for (const auto& url : entry.urls) {
      auto target = turn_url_target(url);
      if (!target) continue;
      auto address = co_await resolve_first_of_family(target->first, target->second, true);
      if (address) co_return TurnServer{*address, *entry.username, *entry.credential};
    }
  }
  co_return std::nullopt;
}

asio::awaitable<void> turn_stage(client::Peer& peer, const std::vector<protocol::IceServer>& servers,
                                 std::vector<std::string>& notes) {
  auto server = co_await choose_turn_server(servers);
  if (!server) co_return;
  auto relayed = co_await client::turn::allocate_relay(peer, server->address, server->username, server->credential);
  if (relayed) {
    notes.push_back(fmt::format("candidato de relay {} (turn {})", *relayed, server->address));
  } else {
    notes.push_back(fmt::format("turn {} falhou: {}", server->address, relayed.error()));
  }
}

}  // namespace

std::uint8_t gathering_policy(const GatheringRequest& request) {
  return relay_policy(request.supervisor, request.switches);
}

asio::awaitable<std::expected<GatheredPeer, PeerError>> gather_candidates(GatheringRequest request) {
  const auto executor = co_await asio::this_coro::executor;
  auto pair = local_addresses(request);
  if (!pair) co_return std::unexpected(pair.error());
  const std::uint8_t policy = gathering_policy(request);
  const bool relay_only = policy == 1;
  auto peer = build_peer(executor, request, *pair, relay_only);
  if (!peer) co_return std::unexpected(peer.error());

  GatheredPeer gathered{std::move(*peer), {}};
  if (relay_only) {
    if (request.switches.test_p2p_no_relay)
      gathered.notes.push_back(fmt::format("{} ignorado: esta conexão direta usa só o relay", kNoRelayVariable));
  } else {
    co_await stun_stage(gathered.peer, request.ice_servers, gathered.notes);
  }
  if (policy == 2) {
    gathered.notes.push_back(
        fmt::format("sem relay ({}): só candidatos diretos, meus e do outro lado", kNoRelayVariable));
    co_return gathered;
  }
  co_await turn_stage(gathered.peer, request.ice_servers, gathered.notes);
  co_return gathered;
}

asio::awaitable<void> gather_candidates_task(GatheringRequest request, DirectLegIdentity leg,
                                             std::shared_ptr<CandidateResults> results) {
  auto outcome = co_await gather_candidates(std::move(request));
  auto result = std::make_unique<GatheringResult>(GatheringResult{std::move(outcome), leg});
  // A closed queue hands the result back as the error's companion: it is dropped with its sockets here.
  co_await results->async_send(boost::system::error_code{}, std::move(result), asio::as_tuple(asio::use_awaitable));
}
#pragma GCC diagnostic pop

}  // namespace zorvane::session
