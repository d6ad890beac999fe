#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/peer.hpp"
#include "client/peer_error.hpp"
#include "rtc/base/fixed_string.hpp"
#include "rtc/base/socket_addr.hpp"
#include "rtc/negotiate/negotiate.hpp"

// Offers, answers and trickled candidates of a peer, as SDP and candidate texts.
namespace zorvane::client {

// The local offer: a video media with `direction` (simulcast send layers `layers`, in order, when there are
// any), an audio media with `with_audio`, and the "control" and "control-lossy" channels, whose ids fill the
// channel slots. The offer stays pending until `accept_answer`.
std::expected<std::string, PeerError> create_offer(Peer& peer, rtc::Direction direction, bool with_audio,
                                                   std::span<const rtc::Rid> layers);

// The answer to a remote offer; the offer's relay candidates are remembered.
std::expected<std::string, PeerError> accept_offer(Peer& peer, std::string_view offer);

// Applies the answer to the pending offer (which is gone afterwards, whatever happens) and widens the video
// retransmission cache.
std::expected<void, PeerError> accept_answer(Peer& peer, std::string_view answer);

// A remote candidate line, with or without "a=" in front; a relay candidate's address is remembered.
std::expected<void, PeerError> add_remote_candidate(Peer& peer, std::string_view line);

// The addresses of the relay candidates of an SDP text, in line order; lines that do not parse are skipped.
std::vector<rtc::SocketAddr> relayed_addrs_in_sdp(std::string_view sdp);

// An IPv4-mapped IPv6 address as plain IPv4 with its port; any other address unchanged.
rtc::SocketAddr canonical_addr(const rtc::SocketAddr& addr);

// Every existing video send stream keeps up to 4096 packets of at most 3 s for retransmission, which may take
// at most 0.3 of its sending.
void set_video_rtx_cache(Peer& peer);

}  // namespace zorvane::client
