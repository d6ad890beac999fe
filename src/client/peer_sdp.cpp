#include "client/peer_sdp.hpp"

#include <chrono>

#include "rtc/ice/candidate.hpp"
#include "rtc/streams/streams.hpp"

namespace zorvane::client {
namespace {

constexpr std::size_t kVideoRtxPackets = 4096;
constexpr auto kVideoRtxAge = std::chrono::seconds(3);
constexpr float kVideoRtxRatio = 0.3f;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_space(s.back()))
    s.remove_suffix(1);
  return s;
}

void remember_relayed(Peer& peer, std::string_view sdp) {
  for (const auto& addr : relayed_addrs_in_sdp(sdp))
    peer.relayed_remote_addrs.insert(addr);
}

}  // namespace

std::expected<std::string, PeerError> create_offer(Peer& peer, rtc::Direction direction, bool with_audio,
                                                   std::span<const rtc::Rid> layers) {
  auto changes = peer.engine.sdp_changes();
  std::optional<rtc::SimulcastSend> simulcast;
  if (!layers.empty()) simulcast = rtc::SimulcastSend{std::vector<rtc::Rid>(layers.begin(), layers.end())};
  const rtc::Mid video = changes.add_media(rtc::MediaKind::Video, direction, simulcast);
  std::optional<rtc::Mid> audio;
  if (with_audio) audio = changes.add_media(rtc::MediaKind::Audio, direction);

  rtc::ChannelConfig control;
  control.label = std::string(kChannelLabels[0]);
  const rtc::ChannelId control_id = changes.add_channel(control);
  rtc::ChannelConfig lossy;
  lossy.label = std::string(kChannelLabels[1]);
  lossy.ordered = false;
  lossy.reliability = rtc::Reliability::MaxRetransmits;
  lossy.reliability_value = 0;
  const rtc::ChannelId lossy_id = changes.add_channel(lossy);

  auto applied = changes.apply();
  if (!applied)
    return std::unexpected(PeerError::engine({rtc::Error::Kind::State, "applying the SDP changes produced no offer"}));
  auto& [offer, pending] = *applied;

  peer.channels[0] = ChannelEntry{control_id, false};
  peer.channels[1] = ChannelEntry{lossy_id, false};
  peer.video_mid = video;
  peer.audio_mid = audio;
  peer.pending_offer = std::move(pending);
  return offer.to_sdp_string();
}

std::expected<std::string, PeerError> accept_offer(Peer& peer, std::string_view text) {
  auto offer = rtc::SdpOffer::parse(text);
  if (!offer) return std::unexpected(PeerError::engine(offer.error()));
  auto answer = peer.engine.accept_offer(*offer);
  if (!answer) return std::unexpected(PeerError::engine(answer.error()));
  remember_relayed(peer, text);
  return answer->to_sdp_string();
}

std::expected<void, PeerError> accept_answer(Peer& peer, std::string_view text) {
  auto pending = std::exchange(peer.pending_offer, std::nullopt);
  if (!pending) return std::unexpected(PeerError::unexpected("answer without a pending offer"));
  auto answer = rtc::SdpAnswer::parse(text);
  if (!answer) return std::unexpected(PeerError::engine(answer.error()));
  if (auto r = peer.engine.accept_answer(std::move(*pending), *answer); !r)
    return std::unexpected(PeerError::engine(r.error()));
  remember_relayed(peer, text);
  set_video_rtx_cache(peer);
  return {};
}

std::expected<void, PeerError> add_remote_candidate(Peer& peer, std::string_view line) {
  line = trim(line);
  while (line.starts_with("a="))
    line.remove_prefix(2);
  auto candidate = rtc::Candidate::parse(line);
  if (!candidate) return std::unexpected(PeerError::engine(candidate.error()));
  if (candidate->kind() == rtc::CandidateKind::Relayed)
    peer.relayed_remote_addrs.insert(canonical_addr(candidate->addr()));
  peer.engine.add_remote_candidate(std::move(*candidate));
  return {};
}

std::vector<rtc::SocketAddr> relayed_addrs_in_sdp(std::string_view sdp) {
  std::vector<rtc::SocketAddr> out;
  while (!sdp.empty()) {
    const auto end = sdp.find('\n');
    const std::string_view line = trim(sdp.substr(0, end));
    sdp = end == std::string_view::npos ? std::string_view{} : sdp.substr(end + 1);
    if (line.size() < 12 || !line.starts_with("a=") || line.substr(2, 10) != "candidate:") continue;
    auto candidate = rtc::Candidate::parse(line.substr(2));
    if (candidate && candidate->kind() == rtc::CandidateKind::Relayed) out.push_back(canonical_addr(candidate->addr()));
  }
  return out;
}

rtc::SocketAddr canonical_addr(const rtc::SocketAddr& addr) {
  if (!addr.is_v4_mapped()) return addr;
  const auto ip = addr.ip_bytes();
  return rtc::SocketAddr::v4({ip[12], ip[13], ip[14], ip[15]}, addr.port());
}

void set_video_rtx_cache(Peer& peer) {
  for (rtc::StreamTx* tx : video_send_streams(peer))
    tx->set_rtx_cache(kVideoRtxPackets, kVideoRtxAge, kVideoRtxRatio);
}

}  // namespace zorvane::client
