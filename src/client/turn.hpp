#pragma once
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/peer_error.hpp"
#include "client/stun.hpp"
#include "rtc/base/error.hpp"
#include "rtc/base/socket_addr.hpp"
#include "rtc/stun/stun.hpp"

// The TURN client (RFC 5766 over UDP, long-term credentials): allocation, refresh and release, channels to
// remote peers, relayed data and the timers that keep it all alive. Plain functions over `TurnClient`: bytes
// and instants in, bytes to send to the server out.
namespace zorvane::client::turn {

using stun::TransactionId;

using rtc::stun::kAllocate;
using rtc::stun::kChannelBind;
using rtc::stun::kRefresh;
namespace attr = rtc::stun::attr;

inline constexpr std::uint16_t kFirstChannel = 0x4000;
inline constexpr std::uint32_t kLastChannel = 0x7FFF;
inline constexpr std::uint32_t kDefaultLifetime = 600;
inline constexpr auto kResendAfter = std::chrono::milliseconds(500);
inline constexpr std::uint32_t kMaxResends = 2;
inline constexpr auto kRetryAfter = std::chrono::seconds(30);
inline constexpr auto kRebindAfter = std::chrono::seconds(240);
// A channel lives 10 minutes at the server after its last successful bind (RFC 5766 section 11).
inline constexpr auto kChannelLife = std::chrono::seconds(600);

// The channel of one remote peer.
struct ChannelBinding {
  // When a bound channel is bound again.
  rtc::Instant refresh_at;
  std::uint16_t number;
  // The server confirmed the binding.
  bool bound = false;
  // End of the channel's life at the server; retries of a failed refresh stop there.
  rtc::Instant expires_at{};
};

// A Refresh (no peer) or ChannelBind (a peer) waiting for its answer.
struct TurnTransaction {
  std::vector<std::uint8_t> bytes;
  rtc::Instant sent_at;
  std::optional<rtc::SocketAddr> peer;
  TransactionId id;
  std::uint32_t resends = 0;
};

// A request to build again on the next timer pass (the server asked for a new nonce).
struct Requeued {
  std::optional<rtc::SocketAddr> peer;
  rtc::Instant queued_at;
};

struct TurnClient {
  rtc::SocketAddr server;
  std::string username;
  std::string credential;
  std::vector<std::uint8_t> realm;
  std::vector<std::uint8_t> nonce;
  // A 401 was answered with credentials: every request from then on carries them.
  bool authenticated = false;
  std::array<std::uint8_t, 16> key{};
  std::optional<TransactionId> allocate_id;
  std::optional<rtc::SocketAddr> relayed;
  std::optional<rtc::Instant> refresh_at;
  // End of the allocation's lifetime as last granted; retries of a failed refresh stop there.
  std::optional<rtc::Instant> expires_at;
  std::vector<TurnTransaction> transactions;
  std::deque<Requeued> requeue;
  std::map<rtc::SocketAddr, ChannelBinding> bindings;
  std::uint32_t next_channel = kFirstChannel;
};

struct Allocated {
  rtc::SocketAddr relayed;
};
// Send a new Allocate: the credentials or the nonce changed.
struct Retry {};
using AllocateOutcome = std::variant<Allocated, Retry>;

// A datagram from the server that is not TURN traffic: the peer treats it as an ordinary datagram.
struct NotTurn {};
// TURN traffic with nothing to deliver.
struct Consumed {};
// Data a remote peer sent through the relay.
struct Relayed {
  rtc::SocketAddr peer;
  std::vector<std::uint8_t> bytes;
};
using Incoming = std::variant<NotTurn, Consumed, Relayed>;

struct Attribute {
  std::uint16_t type;
  std::vector<std::uint8_t> value;
};

// A client for `server` with no realm, nonce, allocation, request or channel yet.
TurnClient new_turn_client(const rtc::SocketAddr& server, std::string username, std::string credential);

// A request of `method` with `own` attributes, then the credentials and MESSAGE-INTEGRITY once authenticated,
// then FINGERPRINT.
std::vector<std::uint8_t> turn_encode_request(const TurnClient& client, std::uint16_t method,
                                              std::span<const Attribute> own, const TransactionId& id);

// A new Allocate for UDP relaying; it becomes the outstanding one.
std::vector<std::uint8_t> turn_allocate_request(TurnClient& client);

// What one datagram from the server means for the outstanding Allocate.
std::expected<AllocateOutcome, TurnError> turn_handle_allocate_response(TurnClient& client,
                                                                        std::span<const std::uint8_t> bytes,
                                                                        rtc::Instant now);

// The release of the allocation (a Refresh with LIFETIME 0), dropping every request and channel; none when
// nothing is allocated.
std::optional<std::vector<std::uint8_t>> release(TurnClient& client);

// A ChannelBind for `peer` (its number from the channel map), or without a peer a Refresh of the allocation;
// recorded as pending. None for a peer without a channel.
std::optional<std::vector<std::uint8_t>> refresh_or_bind_request(TurnClient& client,
                                                                 const std::optional<rtc::SocketAddr>& peer,
                                                                 rtc::Instant now);

// What to send to the server for a datagram to `peer`: channel data once the channel is bound, a ChannelBind
// for a peer without a channel (the datagram is lost), nothing while the binding is unconfirmed.
std::optional<std::vector<std::uint8_t>> wrap_for_peer(TurnClient& client, const rtc::SocketAddr& peer,
                                                       std::span<const std::uint8_t> datagram, rtc::Instant now);

// A datagram from the server: not TURN, TURN with nothing to deliver, or a remote peer's data.
Incoming handle_incoming(TurnClient& client, std::span<const std::uint8_t> bytes, rtc::Instant now);

// Retransmissions, re-built requests, the allocation's refresh and the channels' re-binds due at `now`, in
// the order they go to the server.
std::vector<std::vector<std::uint8_t>> on_timeout(TurnClient& client, rtc::Instant now);

// The earliest instant at which `on_timeout` has work.
std::optional<rtc::Instant> next_deadline(const TurnClient& client);

// The allocation exchange as a state machine: up to 4 Allocate transactions of up to 2 sends 500 ms apart.
class AllocateExchange {
 public:
  static constexpr int kTransactions = 4;
  static constexpr int kSends = 2;
  static constexpr auto kWait = std::chrono::milliseconds(500);

  struct Send {
    std::span<const std::uint8_t> bytes;
  };
  using Step = std::variant<Send, rtc::Instant, Allocated, PeerError>;

  AllocateExchange(const rtc::SocketAddr& server, std::string username, std::string credential);

  // Send to the server (taken as sent at `now`), wait until an instant, or the end: a relay or the error.
  Step poll(rtc::Instant now);
  // A datagram received from `source`; only the server's own are read.
  void handle_datagram(const rtc::SocketAddr& source, std::span<const std::uint8_t> bytes, rtc::Instant now);

  const TurnClient& client() const { return client_; }
  TurnClient take_client() { return std::move(client_); }

 private:
  TurnClient client_;
  std::vector<std::uint8_t> request_;
  int transactions_ = 0;
  int sends_ = 0;
  bool start_transaction_ = true;
  rtc::Instant deadline_{};
  std::optional<std::variant<Allocated, PeerError>> end_;
};

}  // namespace zorvane::client::turn
