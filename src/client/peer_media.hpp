#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "client/peer.hpp"
#include "client/peer_error.hpp"
#include "rtc/base/bytes.hpp"
#include "rtc/base/fixed_string.hpp"
#include "rtc/format/codec.hpp"

// What the session puts into a negotiated peer: control-channel messages, RTP packets, keyframe requests; and
// what it asks of it: codecs by payload type and the route of its traffic.
namespace zorvane::client {

// One complete RTP packet; the engine writes the header.
struct OutgoingPacket {
  rtc::SharedBytes payload;
  // Extended; the low 16 bits go on the wire.
  std::uint64_t sequence_number = 0;
  std::uint32_t rtp_timestamp = 0;
  bool marker = false;
  std::uint8_t payload_type = 0;
  // The simulcast layer; absent for audio and for video without layers.
  std::optional<rtc::Rid> rid;
};

// A wall-clock instant since the UNIX epoch.
struct CaptureTime {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// The codec of a payload type as the engine's codec table names it; `None` when no entry has it.
enum class CodecKind : std::uint8_t {
  Opus = 0,
  Pcmu = 1,
  Pcma = 2,
  G722 = 3,
  Cn = 4,
  H264 = 5,
  H265 = 6,
  H266 = 7,
  Vp8 = 8,
  Vp9 = 9,
  Av1 = 10,
  Rtx = 11,
  Null = 12,
  Unknown = 13,
  None = 255,
};

// The route of a leg's traffic: 0 direct, 1 through our relay, 2 through theirs, 3 both.
enum class ConnectionPath : std::uint8_t { Direct = 0, RelayLocal = 1, RelayRemote = 2, RelayBoth = 3 };

// "Audio" or "Video".
std::string_view media_kind_name(rtc::MediaKind kind);
// The peer's mid of that kind, if any.
const std::optional<rtc::Mid>& mid_of_kind(const Peer& peer, rtc::MediaKind kind);

// One binary message on an open control channel: false when the slot is empty, the channel is not open or the
// engine's send budget has no room for the whole message (the message is then lost).
std::expected<bool, PeerError> write_channel(Peer& peer, ChannelSlot slot, std::span<const std::uint8_t> bytes);

// The slot holding `id`, open or not.
std::optional<ChannelSlot> channel_role(const Peer& peer, rtc::ChannelId id);

// Hands the packet to the send stream of the video (or audio) media and the packet's layer, with the capture
// time in the absolute-capture-time extension; false when there is no such stream or the engine refused it.
// `wallclock` is the instant the packet's timestamp stands for, which the sender reports map it to.
bool write_rtp_packet(Peer& peer, bool video, OutgoingPacket packet, std::optional<CaptureTime> capture_time,
                      rtc::Instant wallclock);
bool write_rtp_packet_plain(Peer& peer, bool video, OutgoingPacket packet, rtc::Instant wallclock);

// Asks the sender of the received video for a keyframe (PLI with the next RTCP); false without a receive stream.
bool request_keyframe(Peer& peer);

// The first entry of the engine's codec table with that payload type.
std::optional<rtc::PayloadParams> payload_params_by_pt(const Peer& peer, std::uint8_t pt);
CodecKind codec_by_pt(const Peer& peer, std::uint8_t pt);

// The remote address in use is one of the other side's relay candidates.
bool remote_is_relayed(const Peer& peer);
ConnectionPath connection_path(const Peer& peer);

}  // namespace zorvane::client
