#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "rtc/base/error.hpp"

namespace zorvane::rtc {

// SCTP payload protocol identifiers of WebRTC data channels (RFC 8831 section 8).
namespace ppid {
inline constexpr std::uint32_t kDcep = 50;
inline constexpr std::uint32_t kString = 51;
inline constexpr std::uint32_t kBinaryPartial = 52;  // deprecated, still read
inline constexpr std::uint32_t kBinary = 53;
inline constexpr std::uint32_t kStringPartial = 54;  // deprecated, still read
inline constexpr std::uint32_t kStringEmpty = 56;
inline constexpr std::uint32_t kBinaryEmpty = 57;
}  // namespace ppid

// The channel types of DATA_CHANNEL_OPEN (RFC 8832 section 5.1); the high bit means unordered.
enum class DcepChannelType : std::uint8_t {
  Reliable = 0x00,
  ReliableUnordered = 0x80,
  PartialReliableRexmit = 0x01,
  PartialReliableRexmitUnordered = 0x81,
  PartialReliableTimed = 0x02,
  PartialReliableTimedUnordered = 0x82,
};

enum class DataChannelReliability : std::uint8_t { Reliable, MaxRetransmits, MaxPacketLifetime };

// Priorities as RFC 8831 section 6.4 maps the WebRTC levels.
namespace dcep_priority {
inline constexpr std::uint16_t kBelowNormal = 128;
inline constexpr std::uint16_t kNormal = 256;
inline constexpr std::uint16_t kHigh = 512;
inline constexpr std::uint16_t kExtraHigh = 1024;
}  // namespace dcep_priority

struct DcepOpen {
  DcepChannelType type = DcepChannelType::Reliable;
  std::uint16_t priority = dcep_priority::kNormal;
  std::uint32_t reliability_value = 0;  // retransmissions or milliseconds, by the type
  std::string label;
  std::string protocol;

  bool ordered() const { return (static_cast<std::uint8_t>(type) & 0x80) == 0; }
  DataChannelReliability reliability() const;
  friend bool operator==(const DcepOpen&, const DcepOpen&) = default;
};

struct DcepAck {
  friend bool operator==(const DcepAck&, const DcepAck&) = default;
};

using DcepMessage = std::variant<DcepOpen, DcepAck>;

// The channel type for an ordering and a reliability.
DcepChannelType dcep_channel_type(bool ordered, DataChannelReliability reliability);

std::vector<std::uint8_t> encode_dcep(const DcepMessage& message);

// One DCEP message (PPID 50); unknown message types and short or inconsistent lengths are errors.
Result<DcepMessage> parse_dcep(std::span<const std::uint8_t> bytes);

}  // namespace zorvane::rtc
