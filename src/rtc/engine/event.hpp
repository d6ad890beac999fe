#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rtc/base/bytes.hpp"
#include "rtc/base/error.hpp"
#include "rtc/base/fixed_string.hpp"
#include "rtc/format/codec.hpp"
#include "rtc/ice/ice_agent.hpp"
#include "rtc/negotiate/negotiate.hpp"
#include "rtc/rtp/rtcp.hpp"
#include "rtc/rtp/rtp.hpp"

namespace zorvane::rtc {

using ChannelId = std::uint64_t;

enum class BitrateEstimateKind : std::uint8_t { Remb, Twcc };

// DTLS is done and SRTP keyed: media can flow.
struct Connected {};

struct IceConnectionStateChange {
  IceConnectionState state;
};

struct MediaAdded {
  Mid mid;
  MediaKind kind;
  Direction direction;
  std::vector<Rid> simulcast;  // the rids received or sent, empty without simulcast
};

struct MediaChanged {
  Mid mid;
  Direction direction;
};

struct ChannelOpen {
  ChannelId id;
  std::string label;
};

struct ChannelClose {
  ChannelId id;
};

struct ChannelData {
  ChannelId id;
  bool binary;
  std::vector<std::uint8_t> bytes;
};

struct ChannelBufferedAmountLow {
  ChannelId id;
};

struct PeerStats {
  std::uint64_t bytes_tx = 0;
  std::uint64_t bytes_rx = 0;
  std::optional<Duration> rtt;
};

struct MediaIngressStats {
  Mid mid;
  std::optional<Rid> rid;
  std::optional<float> loss;
  std::optional<Duration> rtt;
  double jitter = 0;  // RTP timestamp units
  std::uint64_t nacks_sent = 0;
  std::uint64_t plis_sent = 0;
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
};

struct MediaEgressStats {
  Mid mid;
  std::optional<Rid> rid;
  std::optional<Duration> rtt;
  std::optional<float> loss;
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  std::uint64_t nacks_received = 0;
  std::uint64_t plis_received = 0;
};

struct EgressBitrateEstimate {
  BitrateEstimateKind kind;
  double bits_per_second;
};

struct KeyframeRequest {
  Mid mid;
  std::optional<Rid> rid;
  KeyframeKind kind;
};

struct RtpPacket {
  Mid mid;
  std::optional<Rid> rid;
  std::uint8_t pt = 0;  // of the media, RTX already unwrapped
  std::uint16_t seq = 0;
  std::uint64_t seq_ext = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  bool marker = false;
  SharedBytes payload;
  Instant arrival{};
  ExtensionValues ext;  // abs_capture_time is the capture time stated by the sender
  std::optional<SenderInfo> last_sr;
};

using Event = std::variant<Connected, IceConnectionStateChange, MediaAdded, MediaChanged, ChannelOpen, ChannelClose,
                           ChannelData, ChannelBufferedAmountLow, PeerStats, MediaIngressStats, MediaEgressStats,
                           EgressBitrateEstimate, KeyframeRequest, RtpPacket>;

}  // namespace zorvane::rtc
