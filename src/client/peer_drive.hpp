#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "client/peer.hpp"
#include "client/peer_error.hpp"
#include "rtc/engine/event.hpp"

// Driving a peer: received datagrams in (TURN traffic unwrapped first), timers, and one bounded pass that sends
// what is due and returns the next thing the session must act on.
namespace zorvane::client {

// What one `drive_peer` pass ends with.
struct DriveOutcome {
  // Sending one datagram failed; it is dropped.
  struct SendFailed {
    rtc::SocketAddr destination;
    std::error_code error;
  };
  // Nothing more is due before this instant.
  struct WaitUntil {
    rtc::Instant at;
  };
  // The engine reported something; the peer's own bookkeeping for it is done.
  struct Event {
    rtc::Event event;
  };
  // The connection is over.
  struct Closed {};

  std::variant<SendFailed, WaitUntil, Event, Closed> value;
};

struct Sent {};
using SendOutcome = std::variant<Sent, DriveOutcome::SendFailed>;

// A datagram read from one of the peer's sockets, handled at `now`. The source as the engine saw it when the
// engine took the datagram; none when it was not for the engine or was TURN control traffic. `arrival` is when the
// socket received it (the engine's feedback reports it); `now` when absent.
std::expected<std::optional<rtc::SocketAddr>, PeerError> receive_datagram(
    Peer& peer, rtc::Instant now, const rtc::SocketAddr& source, std::vector<std::uint8_t> bytes,
    std::optional<rtc::Instant> arrival = std::nullopt);

// The engine's half of `receive_datagram`: the datagram arrived at `arrival` on the local address `destination`.
std::expected<std::optional<rtc::SocketAddr>, PeerError> feed_datagram(Peer& peer, rtc::Instant arrival,
                                                                       const rtc::SocketAddr& source,
                                                                       const rtc::SocketAddr& destination,
                                                                       std::vector<std::uint8_t> bytes);

// Advances the TURN client's and the engine's clocks to `now`.
std::expected<void, PeerError> handle_timeout(Peer& peer, rtc::Instant now);

// TURN messages first, then engine datagrams within the send limiter, until an event, a wake-up instant, a
// failed send or the end of the connection. Suspends only while a send is pending; the whole pass counts as
// happening at `now`.
boost::asio::awaitable<std::expected<DriveOutcome, PeerError>> drive_peer(Peer& peer, rtc::Instant now,
                                                                          rtc::Duration send_timeout);

// Sends on the socket of the destination's family; "udp send timeout" when it has not gone within the time.
// `bytes` must stay alive until the send is done.
boost::asio::awaitable<std::expected<SendOutcome, PeerError>> send_with_timeout(Peer& peer, rtc::SocketAddr destination,
                                                                                std::span<const std::uint8_t> bytes,
                                                                                rtc::Duration send_timeout);

// A channel the other side (or we) opened: "control" and "control-lossy" fill their empty slot; the slot
// holding `id` is marked open.
void note_channel_open(Peer& peer, rtc::ChannelId id, std::string_view label);
// The slots holding `id` are no longer open; they keep the id.
void note_channel_closed(Peer& peer, rtc::ChannelId id);

// The largest age of the oldest queued video packet since the last call, or now; 0 while the limiter is off.
rtc::Duration take_send_queue_delay(Peer& peer, rtc::Instant now);

}  // namespace zorvane::client
