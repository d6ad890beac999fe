#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rtc/base/error.hpp"

namespace zorvane::rtc {

// Transport-wide congestion-control feedback (RTCP PT 205, FMT 15), as browsers and SFUs send it.
inline constexpr std::uint8_t kRtcpTransportFeedback = 205;
inline constexpr std::uint8_t kTwccFormat = 15;
inline constexpr Duration kTwccDeltaTick = std::chrono::microseconds(250);
inline constexpr Duration kTwccReferenceTick = std::chrono::milliseconds(64);
// Deltas are 250 µs ticks, the reference time 64 ms units: one reference unit is 256 ticks.
inline constexpr std::int64_t kTwccTicksPerReference = 256;

struct TwccFeedback {
  std::uint32_t sender_ssrc = 0;
  std::uint32_t media_ssrc = 0;
  std::uint16_t base_seq = 0;
  std::uint32_t reference_time = 0;  // 24 bits, in 64 ms units of the receiver's clock
  std::uint8_t feedback_count = 0;
  // One entry per sequence number from `base_seq` on: none when the packet did not arrive, else its arrival in
  // 250 µs ticks after the previous arrived packet's (the first: after the reference time). Deltas in 0..255 go
  // out as one byte, the rest as two.
  std::vector<std::optional<std::int16_t>> packets;

  friend bool operator==(const TwccFeedback&, const TwccFeedback&) = default;
};

// Reads one whole RTCP packet (its common header included), honouring its length field and padding.
Result<TwccFeedback> parse_twcc_feedback(std::span<const std::uint8_t> packet);

// Appends `fb` as one RTCP packet padded to 32 bits; false (nothing written) when it reports no packet or more
// than 65535.
bool write_twcc_feedback(std::vector<std::uint8_t>& out, const TwccFeedback& fb);

// Bytes `write_twcc_feedback` appends for `fb`.
std::size_t twcc_feedback_size(const TwccFeedback& fb);

}  // namespace zorvane::rtc
