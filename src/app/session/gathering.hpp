#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/clock.hpp"
#include "app/session/leg_network.hpp"
#include "app/session/switches.hpp"
#include "client/peer.hpp"
#include "client/send_limiter.hpp"
#include "protocol/ids.hpp"
#include "protocol/records.hpp"
#include "rtc/engine/config.hpp"

// The candidates of a direct leg: its sockets, host candidates, a server-reflexive candidate through STUN and a
// relayed one through TURN, under the relay policy of the test switches.
namespace zorvane::session {

inline constexpr std::size_t kCandidateResultsCapacity = 16;

// What a gathering starts from.
struct GatheringRequest {
  rtc::Config config;
  client::SendLimit limiter = client::send_limit::Off{};
  // The media server's address when known: the local addresses are then probed.
  std::optional<rtc::SocketAddr> fallback_target;
  // The only local address when there is no fallback target.
  boost::asio::ip::address local_ip;
  std::vector<protocol::IceServer> ice_servers;
  SessionSwitches switches;
  // A viewer whose leg must go through the relay; a host's direct leg never is one.
  bool supervisor = false;
  ProbeTargets probes;
  // The session's clock: the gathered peer's engine and limiter start at its now.
  const runtime::Clock* clock = &runtime::system_clock();
};

// A gathered peer and what happened on the way, as short texts for notices, in order.
struct GatheredPeer {
  client::Peer peer;
  std::vector<std::string> notes;
};

// The direct viewer leg a host's gathering is for.
struct DirectLegIdentity {
  std::uint64_t epoch = 0;
  protocol::SessionId viewer = 0;
};

struct GatheringResult {
  std::expected<GatheredPeer, client::PeerError> outcome;
  DirectLegIdentity leg;
};

// The candidate-results queue of the room loop: awaiting sends, at most 16 results.
using CandidateResults =
    boost::asio::experimental::channel<void(boost::system::error_code, std::unique_ptr<GatheringResult>)>;

// 1 relay only, 2 no relay, else 0: the switches (and the supervisor flag) as the gathering applies them.
std::uint8_t gathering_policy(const GatheringRequest& request);

// Local addresses, peer, STUN per local address, TURN; only building the peer can fail.
boost::asio::awaitable<std::expected<GatheredPeer, client::PeerError>> gather_candidates(GatheringRequest request);

// The spawned body: gathers and sends the result with the leg's identity, waiting for room; a closed queue
// drops the result and its peer.
boost::asio::awaitable<void> gather_candidates_task(GatheringRequest request, DirectLegIdentity leg,
                                                    std::shared_ptr<CandidateResults> results);

}  // namespace zorvane::session
