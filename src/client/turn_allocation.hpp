#pragma once
// The TURN allocation over a peer's UDP socket, driven by Asio's timers.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

#include "client/peer_error.hpp"
#include "client/stun_query.hpp"
#include "client/turn.hpp"
#include "rtc/base/socket_addr.hpp"

namespace zorvane::rtc {
class Engine;
}

namespace zorvane::client::turn {

// Allocates a relay on `server` over the peer's socket for that family, adds the relayed candidate to
// `engine` and puts the client into `turn` (replacing any earlier one); returns the relayed address.
boost::asio::awaitable<std::expected<rtc::SocketAddr, PeerError>> allocate_relay(
    rtc::Engine& engine, std::optional<TurnClient>& turn, stun::LocalSocket primary,
    std::optional<stun::LocalSocket> second, rtc::SocketAddr server, std::string username, std::string credential);

}  // namespace zorvane::client::turn
