#pragma once
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "client/peer_error.hpp"
#include "rtc/base/error.hpp"
#include "rtc/base/socket_addr.hpp"
#include "rtc/stun/stun.hpp"

// The Binding query that learns a socket's server-reflexive address, and the transaction ids of the client's STUN
// and TURN requests. Messages are built and read with the engine's codec (rtc/stun). Bytes and instants only:
// the query over a socket is in "client/stun_query.hpp".
namespace zorvane::client::stun {

using TransactionId = rtc::stun::TransactionId;

// A new 12-byte transaction id from this thread's generator.
TransactionId transaction_id();

// The 20-byte Binding request: header only, no attributes.
std::vector<std::uint8_t> binding_request(const TransactionId& id);

// The mapped address of a Binding success answer to `id`: the first valid XOR-MAPPED-ADDRESS, else the first
// valid MAPPED-ADDRESS; none for anything else, or when an attribute runs past the declared length.
std::optional<rtc::SocketAddr> stun_parse_binding_response(std::span<const std::uint8_t> bytes,
                                                           const TransactionId& id);

// The query as a state machine: what to do next at an instant, fed with the datagrams that arrive.
class BindingQuery {
 public:
  static constexpr int kAttempts = 3;
  static constexpr auto kWait = std::chrono::milliseconds(700);

  struct Send {
    std::span<const std::uint8_t> bytes;
  };
  using Step = std::variant<Send, rtc::Instant, StunError>;

  // A query of `server` with a fresh transaction id.
  explicit BindingQuery(const rtc::SocketAddr& server);

  // Send the request (it is taken as sent at `now`), wait until an instant, or give up with `NoResponse`.
  Step poll(rtc::Instant now);
  // The mapped address when `bytes` from `source` answers the query; the source must be the server exactly.
  std::optional<rtc::SocketAddr> handle_datagram(const rtc::SocketAddr& source,
                                                 std::span<const std::uint8_t> bytes) const;

  const TransactionId& id() const { return id_; }
  int attempts() const { return attempts_; }

 private:
  rtc::SocketAddr server_;
  TransactionId id_;
  std::vector<std::uint8_t> request_;
  int attempts_ = 0;
  rtc::Instant deadline_{};
};

}  // namespace zorvane::client::stun
