#pragma once
#include <cstdint>
#include <optional>

#include "app/runtime/clock.hpp"

// Turning RTP timestamps of two media into one time line, to measure how far audio and video drift apart.
namespace zorvane::playout {

// A monotonic instant and the RTP timestamp that the sender's timing information puts at it.
struct RtpClockReference {
  runtime::MonoTime instant{};
  std::uint32_t rtp_timestamp = 0;
  std::uint32_t clock_rate = 0;  // 90000 for video, 48000 for audio
  friend bool operator==(const RtpClockReference&, const RtpClockReference&) = default;
};

// Signed milliseconds between the instants at which `first_ts` and `second_ts` fall (first minus second), each
// read against its own reference as a signed 32-bit distance; none when a reference has no clock rate.
std::optional<std::int64_t> lipsync_offset_ms(const RtpClockReference& first, std::uint32_t first_ts,
                                              const RtpClockReference& second, std::uint32_t second_ts);

}  // namespace zorvane::playout
