#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rtc/base/error.hpp"
#include "rtc/base/socket_addr.hpp"

namespace zorvane::rtc {

enum class CandidateKind : std::uint8_t { Host, ServerReflexive, PeerReflexive, Relayed };

// One ICE candidate of component 1 (everything is bundled and rtcp-muxed).
class Candidate {
 public:
  static Result<Candidate> host(SocketAddr addr, std::string_view proto);
  static Result<Candidate> server_reflexive(SocketAddr addr, SocketAddr base, std::string_view proto);
  static Result<Candidate> relayed(SocketAddr addr, SocketAddr base, std::string_view proto);
  // A candidate learned from a check rather than signalled (RFC 8445 section 7.2.5.3.1 and 7.3.1.3).
  static Candidate peer_reflexive(SocketAddr addr, SocketAddr base, std::uint32_t priority);
  // The SDP grammar of RFC 8839 section 5.1, with or without a leading "a=".
  static Result<Candidate> parse(std::string_view line);

  CandidateKind kind() const { return kind_; }
  const SocketAddr& addr() const { return addr_; }
  // Where datagrams of this candidate leave from: the address itself for host and relayed candidates.
  const SocketAddr& base() const { return base_; }
  std::optional<SocketAddr> related() const { return related_; }
  std::uint32_t priority() const { return priority_; }
  const std::string& foundation() const { return foundation_; }
  std::uint16_t component() const { return component_; }
  const std::string& transport() const { return transport_; }
  // The address as written when it is a name (Chromium's ".local" names); addr() is unspecified then.
  const std::string& hostname() const { return hostname_; }
  const std::optional<std::string>& ufrag() const { return ufrag_; }
  // UDP, component 1, an IP address: what the agent can pair.
  bool usable() const;
  // "candidate:…" without "a=".
  std::string to_sdp_string() const;
  std::string_view kind_name() const;

  // The local source of checks: the relayed address for relayed candidates, otherwise the base.
  const SocketAddr& local_source() const { return kind_ == CandidateKind::Relayed ? addr_ : base_; }

  friend bool operator==(const Candidate& a, const Candidate& b) {
    return a.kind_ == b.kind_ && a.addr_ == b.addr_ && a.base_ == b.base_ && a.transport_ == b.transport_ &&
           a.hostname_ == b.hostname_ && a.component_ == b.component_;
  }

 private:
  static Result<Candidate> make(CandidateKind kind, SocketAddr addr, SocketAddr base, std::string_view proto);
  CandidateKind kind_ = CandidateKind::Host;
  SocketAddr addr_;
  SocketAddr base_;
  std::optional<SocketAddr> related_;
  std::uint32_t priority_ = 0;
  std::string foundation_;
  std::uint16_t component_ = 1;
  std::string transport_ = "udp";
  std::string hostname_;
  std::optional<std::string> ufrag_;
};

// RFC 8445 section 5.1.2.1 with component 1.
std::uint32_t candidate_priority(CandidateKind kind, std::uint16_t local_preference = 65535);

}  // namespace zorvane::rtc
