#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/base/fixed_string.hpp"

namespace zorvane::rtc {

enum class Extension : std::uint8_t {
  AudioLevel,
  AbsSendTime,
  TransportCc,
  Mid,
  Rid,
  RepairedRid,
  VideoOrientation,
  AbsCaptureTime,
  Unknown
};

std::string_view extension_uri(Extension e);
Extension extension_from_uri(std::string_view uri);

// Header extension ids (1..255) to extensions.
class ExtensionMap {
 public:
  ExtensionMap() { by_id_.fill(Extension::Unknown); }
  // 1 audio level, 2 abs-send-time, 3 transport-wide cc, 4 mid, 10 rid, 11 repaired rid, 13 video orientation.
  static ExtensionMap defaults();

  void set(std::uint8_t id, Extension e);
  void remove(Extension e);
  void clear() {
    by_id_.fill(Extension::Unknown);
    list_.clear();
  }
  std::optional<Extension> lookup(std::uint8_t id) const;
  std::optional<std::uint8_t> id_of(Extension e) const;
  // (id, extension) in id order.
  const std::vector<std::pair<std::uint8_t, Extension>>& entries() const { return list_; }
  bool empty() const { return list_.empty(); }

 private:
  std::array<Extension, 256> by_id_;
  std::vector<std::pair<std::uint8_t, Extension>> list_;  // the same, short, for the packet path
};

struct AudioLevel {
  bool voice = false;
  std::uint8_t level = 127;  // -dBov
  friend bool operator==(const AudioLevel&, const AudioLevel&) = default;
};

// The sender's capture instant as NTP time (UQ32.32) and optionally its clock offset estimate (Q32.32).
struct AbsCaptureTime {
  std::uint64_t ntp = 0;
  std::optional<std::int64_t> clock_offset;
  friend bool operator==(const AbsCaptureTime&, const AbsCaptureTime&) = default;
};

struct ExtensionValues {
  std::optional<AudioLevel> audio_level;
  std::optional<std::uint32_t> abs_send_time;  // 6.18 fixed-point seconds, 24 bits
  std::optional<std::uint16_t> transport_cc;
  std::optional<Mid> mid;
  std::optional<Rid> rid;
  std::optional<Rid> repaired_rid;
  std::optional<std::uint8_t> video_orientation;
  std::optional<AbsCaptureTime> abs_capture_time;
  friend bool operator==(const ExtensionValues&, const ExtensionValues&) = default;
};

struct RtpHeader {
  bool marker = false;
  std::uint8_t pt = 0;
  std::uint16_t seq = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::uint8_t csrc_count = 0;
  ExtensionValues ext;
  std::size_t header_len = 12;  // where the payload starts
  std::size_t payload_len = 0;  // without padding
};

// Reads an RTP header and the extensions `map` names; unknown ids are skipped.
Result<RtpHeader> parse_rtp(std::span<const std::uint8_t> packet, const ExtensionMap& map);

// Appends a header carrying the values that have an id in `map`. The one-byte form is used unless an id above
// 14 or a value longer than 16 bytes needs the two-byte form, which only `two_byte_allowed` permits
// (a=extmap-allow-mixed); values that fit neither are left out.
void write_rtp_header(std::vector<std::uint8_t>& out, bool marker, std::uint8_t pt, std::uint16_t seq,
                      std::uint32_t timestamp, std::uint32_t ssrc, const ExtensionValues& ext, const ExtensionMap& map,
                      bool two_byte_allowed);

// abs-send-time of an instant expressed as seconds (24 bits of 6.18 fixed point).
std::uint32_t abs_send_time_of(Duration since_epoch);

}  // namespace zorvane::rtc
