#pragma once
// The Binding query over a peer's UDP socket, driven by Asio's timers.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "client/peer_error.hpp"
#include "client/stun.hpp"
#include "rtc/base/socket_addr.hpp"

namespace zorvane::rtc {
class Engine;
}

namespace zorvane::client::stun {

// One of a peer's UDP sockets with the local address the system bound it to.
struct LocalSocket {
  boost::asio::ip::udp::socket* socket;
  rtc::SocketAddr local_addr;
};

// The socket a request to `server` leaves on: `second` when it has the server's family, else `primary`.
const LocalSocket& socket_for(const LocalSocket& primary, const std::optional<LocalSocket>& second,
                              const rtc::SocketAddr& server);

// Asks `server` which address the peer's socket is seen from (three sends 700 ms apart) and, when that
// differs from the socket's local address, adds it to `engine` as a server-reflexive candidate.
boost::asio::awaitable<std::expected<rtc::SocketAddr, PeerError>> query_mapped_address(
    rtc::Engine& engine, LocalSocket primary, std::optional<LocalSocket> second, rtc::SocketAddr server);

// Waits for one datagram on `socket` until `deadline`: its source and length, none when the deadline came
// first, or the receive error.
boost::asio::awaitable<std::expected<std::optional<std::pair<rtc::SocketAddr, std::size_t>>, std::error_code>>
receive_until(boost::asio::ip::udp::socket& socket, std::span<std::uint8_t> buffer, rtc::Instant deadline);

}  // namespace zorvane::client::stun
