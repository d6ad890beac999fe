#include "app/media/lipsync.hpp"

#include <chrono>

namespace zorvane::playout {
namespace {

runtime::MonoTime instant_of(const RtpClockReference& reference, std::uint32_t timestamp) {
  auto d = static_cast<std::int32_t>(timestamp - reference.rtp_timestamp);
  std::int64_t offset_ns = static_cast<std::int64_t>(d) * 1'000'000'000 / reference.clock_rate;
  return reference.instant + std::chrono::nanoseconds(offset_ns);
}

}  // namespace

std::optional<std::int64_t> lipsync_offset_ms(const RtpClockReference& first, std::uint32_t first_ts,
                                              const RtpClockReference& second, std::uint32_t second_ts) {
  if (first.clock_rate == 0 || second.clock_rate == 0) return std::nullopt;
  auto between = instant_of(first, first_ts) - instant_of(second, second_ts);
  return std::chrono::duration_cast<std::chrono::milliseconds>(between).count();
}

}  // namespace zorvane::playout
