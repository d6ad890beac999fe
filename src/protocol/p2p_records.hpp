#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/ids.hpp"

// The direct-route negotiation between two members, relayed by the server: the same records go up as client
// messages and come down as server messages. One type per direction, since the two wire forms differ (an up-going
// candidate writes its absent keys as null).
namespace zorvane::protocol {

// Who sends the record: a member (a client message) or the server (a server message).
enum class Sent { ByClient, ByServer };

template <Sent>
struct P2pOfferOf {
  SessionId stream = 0;
  std::uint64_t epoch = 0;
  std::string sdp{};
  friend bool operator==(const P2pOfferOf&, const P2pOfferOf&) = default;
};

template <Sent>
struct P2pAnswerOf {
  SessionId stream = 0;
  std::uint64_t epoch = 0;
  std::string sdp{};
  friend bool operator==(const P2pAnswerOf&, const P2pAnswerOf&) = default;
};

template <Sent>
struct P2pIceCandidateOf {
  SessionId stream = 0;
  std::uint64_t epoch = 0;
  std::string candidate{};
  std::optional<std::string> sdp_mid{};
  std::optional<std::uint16_t> sdp_m_line_index{};
  friend bool operator==(const P2pIceCandidateOf&, const P2pIceCandidateOf&) = default;
};

}  // namespace zorvane::protocol
