#pragma once
#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "client/peer_error.hpp"
#include "client/send_limiter.hpp"
#include "client/stun.hpp"
#include "client/turn.hpp"
#include "rtc/base/socket_addr.hpp"
#include "rtc/engine/engine.hpp"

// One WebRTC peer connection of a media leg: the engine, its UDP sockets, an optional TURN allocation, the two
// control data channels, the send limiter and what the connection has learned while running.
namespace zorvane::client {

using SharedSocket = std::shared_ptr<boost::asio::ip::udp::socket>;

// Which of the two control data channels.
enum class ChannelSlot : std::uint8_t { Control = 0, ControlLossy = 1 };

inline constexpr std::array<std::string_view, 2> kChannelLabels{"control", "control-lossy"};

// A control channel the peer knows of: its engine handle, and whether it is open now.
struct ChannelEntry {
  rtc::ChannelId id = 0;
  bool open = false;
};

// A socket of the other address family beside the primary one.
struct SecondSocket {
  SharedSocket socket;
  rtc::SocketAddr local_addr;
};

// The plain fields of a peer (see `Peer`).
struct PeerFields {
  PeerFields(rtc::Engine engine, SharedSocket socket, rtc::SocketAddr local_addr)
      : local_addr(local_addr), engine(std::move(engine)), socket(std::move(socket)) {}

  // Indexed by `ChannelSlot`.
  std::array<std::optional<ChannelEntry>, 2> channels;
  // Source of the last non-STUN datagram the engine accepted, IPv4-mapped addresses written as IPv4.
  std::optional<rtc::SocketAddr> remote_addr;
  rtc::SocketAddr local_addr;
  // The local offer still waiting for its answer.
  std::optional<rtc::PendingOffer> pending_offer;
  // Encoded TURN messages for the TURN server.
  std::deque<std::vector<std::uint8_t>> turn_outbox;
  // Engine datagrams not sent yet (held back by the limiter).
  std::deque<rtc::Transmit> transmit_queue;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  // The other side's relay candidate addresses, from its SDP and candidate lines.
  std::set<rtc::SocketAddr> relayed_remote_addrs;
  SendLimiter limiter;
  // Largest age of the oldest unsent video packet since it was last taken.
  rtc::Duration max_queue_delay{};
  std::optional<turn::TurnClient> turn;
  rtc::Engine engine;
  SharedSocket socket;
  std::optional<SecondSocket> second_socket;
  std::optional<rtc::Mid> video_mid;
  std::optional<rtc::Mid> audio_mid;
  // The last non-STUN datagram went through this side's TURN relay.
  bool relayed_locally = false;
  // The engine reported the connection as connected.
  bool connected = false;
};

// A peer owns its engine and its share of the sockets; dropping it releases its TURN allocation.
struct Peer : PeerFields {
  Peer(rtc::Engine engine, SharedSocket socket, rtc::SocketAddr local_addr);
  Peer(Peer&& other) noexcept;
  Peer& operator=(Peer&& other) noexcept;
  ~Peer();
};

// A UDP socket on `executor` bound to `address`: close-on-exec, 4 MiB receive and send buffers, non-blocking.
std::expected<boost::asio::ip::udp::socket, std::error_code> bind_udp_socket(
    const boost::asio::any_io_executor& executor, const rtc::SocketAddr& address);

// A peer with a socket bound to `bind_ip` (port chosen by the system) on the calling coroutine's executor, its
// engine built from `config` at `now`, and with `add_host_candidate` a host candidate for that socket.
boost::asio::awaitable<std::expected<Peer, PeerError>> new_peer(rtc::Config config, boost::asio::ip::address bind_ip,
                                                                bool add_host_candidate, rtc::Instant now);

// Replaces the limiter with a bucket for `setting` that is full at `now`.
void set_send_limiter(Peer& peer, const SendLimit& setting, rtc::Instant now);

// The send streams of the video media that exist: one per layer identifier, or the single one without layers.
std::vector<rtc::StreamTx*> video_send_streams(Peer& peer);

// Unsent video over every send stream of the video media; none when the limiter is off, there is no video
// media or nothing is queued.
std::optional<QueueEstimate> video_send_queue_state(Peer& peer);

// The primary socket's local address, then the second socket's.
std::vector<rtc::SocketAddr> local_addrs(const Peer& peer);
// New handles of the primary socket, then of the second socket.
std::vector<SharedSocket> socket_handles(const Peer& peer);

// The socket for traffic with `other`: the second socket when it has that address family, else the primary.
boost::asio::ip::udp::socket& socket_for(const Peer& peer, const rtc::SocketAddr& other);
// The local address of that socket.
const rtc::SocketAddr& local_addr_for(const Peer& peer, const rtc::SocketAddr& other);

// Sends the release of the TURN allocation once, without waiting; errors are ignored. Done on drop.
void release_turn_allocation(Peer& peer);

// The display text of an error.
std::string peer_error_display(const PeerError& error);

namespace stun {
// The Binding query of the peer's socket for `server`'s family; adds the server-reflexive candidate.
boost::asio::awaitable<std::expected<rtc::SocketAddr, PeerError>> query_mapped_address(Peer& peer,
                                                                                       rtc::SocketAddr server);
}  // namespace stun

namespace turn {
// Allocates a relay for the peer on `server` and puts the TURN client into `peer.turn`.
boost::asio::awaitable<std::expected<rtc::SocketAddr, PeerError>> allocate_relay(Peer& peer, rtc::SocketAddr server,
                                                                                 std::string username,
                                                                                 std::string credential);
}  // namespace turn

}  // namespace zorvane::client
