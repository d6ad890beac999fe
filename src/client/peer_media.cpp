#include "client/peer_media.hpp"

#include <chrono>

#include "rtc/streams/streams.hpp"

namespace zorvane::client {
namespace {

// Seconds from the NTP epoch (1900) to the UNIX epoch (1970).
constexpr std::uint64_t kNtpUnixOffset = 2208988800ULL;

// The capture time as NTP UQ32.32, which the extension carries.
rtc::AbsCaptureTime ntp_of(const CaptureTime& t) {
  const std::uint64_t seconds = t.seconds + kNtpUnixOffset;
  const std::uint64_t fraction = (static_cast<std::uint64_t>(t.nanoseconds) << 32) / 1000000000ULL;
  return rtc::AbsCaptureTime{seconds << 32 | (fraction & 0xFFFFFFFFULL), std::nullopt};
}

}  // namespace

std::string_view media_kind_name(rtc::MediaKind kind) {
  return kind == rtc::MediaKind::Audio ? "Audio" : "Video";
}

const std::optional<rtc::Mid>& mid_of_kind(const Peer& peer, rtc::MediaKind kind) {
  return kind == rtc::MediaKind::Audio ? peer.audio_mid : peer.video_mid;
}

std::expected<bool, PeerError> write_channel(Peer& peer, ChannelSlot slot, std::span<const std::uint8_t> bytes) {
  const auto& entry = peer.channels[static_cast<std::size_t>(slot)];
  if (!entry || !entry->open) return false;
  rtc::Channel* channel = peer.engine.channel(entry->id);
  if (!channel) return false;
  auto written = channel->write(true, bytes);
  if (!written) return std::unexpected(PeerError::engine(written.error()));
  return *written;
}

std::optional<ChannelSlot> channel_role(const Peer& peer, rtc::ChannelId id) {
  if (peer.channels[0] && peer.channels[0]->id == id) return ChannelSlot::Control;
  if (peer.channels[1] && peer.channels[1]->id == id) return ChannelSlot::ControlLossy;
  return std::nullopt;
}

bool write_rtp_packet(Peer& peer, bool video, OutgoingPacket packet, std::optional<CaptureTime> capture_time,
                      rtc::Instant wallclock) {
  const auto& mid = video ? peer.video_mid : peer.audio_mid;
  if (!mid) return false;
  rtc::StreamTx* stream = peer.engine.stream_tx(*mid, packet.rid);
  if (!stream) return false;
  // Audio is kept for retransmission only where the other side can ask for it on its own stream.
  const bool nackable = video || stream->has_rtx();
  rtc::ExtensionValues ext;
  if (capture_time) ext.abs_capture_time = ntp_of(*capture_time);
  // A packet the engine refuses was not sent; counting it as sent would hide the loss.
  return stream
      ->write_rtp(packet.payload_type, packet.sequence_number, packet.rtp_timestamp, wallclock, packet.marker, ext,
                  nackable, std::move(packet.payload))
      .has_value();
}

bool write_rtp_packet_plain(Peer& peer, bool video, OutgoingPacket packet, rtc::Instant wallclock) {
  return write_rtp_packet(peer, video, std::move(packet), std::nullopt, wallclock);
}

bool request_keyframe(Peer& peer) {
  if (!peer.video_mid) return false;
  rtc::StreamRx* stream = peer.engine.stream_rx(*peer.video_mid);
  if (!stream) return false;
  stream->request_keyframe(rtc::KeyframeKind::Pli);
  return true;
}

std::optional<rtc::PayloadParams> payload_params_by_pt(const Peer& peer, std::uint8_t pt) {
  for (const auto& entry : peer.engine.codec_config())
    if (entry.pt == pt) return entry;
  return std::nullopt;
}

CodecKind codec_by_pt(const Peer& peer, std::uint8_t pt) {
  for (const auto& entry : peer.engine.codec_config())
    if (entry.pt == pt) return static_cast<CodecKind>(entry.codec);
  return CodecKind::None;
}

bool remote_is_relayed(const Peer& peer) {
  return peer.remote_addr && peer.relayed_remote_addrs.contains(*peer.remote_addr);
}

ConnectionPath connection_path(const Peer& peer) {
  const int remote = remote_is_relayed(peer) ? 1 : 0;
  const int local = peer.relayed_locally ? 1 : 0;
  return static_cast<ConnectionPath>(local + 2 * remote);
}

}  // namespace zorvane::client
