#include "app/media/playout.hpp"

#include <algorithm>
#include <cmath>

namespace zorvane::playout {
namespace {

constexpr std::uint32_t kTroubleFloorCap = 180;
constexpr std::uint32_t kStepMs = 20;
constexpr std::uint32_t kQuietEvaluations = 30;
constexpr std::uint32_t kAfterStep = 25;

// 2 × RTT + 4 × jitter (at least 0, whole ms) + 40, rounded up to a multiple of 20, within floor … 200.
std::uint32_t wanted_delay(const PlayoutController& c, float rtt_ms, float jitter_ms) {
  double raw = 2.0 * static_cast<double>(rtt_ms) + 4.0 * static_cast<double>(jitter_ms);
  // NaN and absurd readings must not overflow the conversion; anything above 200 ms is clamped anyway.
  if (!(raw > 0.0)) raw = 0.0;
  raw = std::min(raw, 100000.0);
  auto ms = static_cast<std::uint32_t>(raw) + 40;
  ms = (ms + kStepMs - 1) / kStepMs * kStepMs;
  return std::clamp(ms, std::min(c.floor, kMaxPlayoutMs), kMaxPlayoutMs);
}

}  // namespace

TargetUpdate playout_target_delay_update(PlayoutController& c, bool trouble, std::optional<float> rtt_ms,
                                         float jitter_ms) {
  if (trouble) {
    c.evaluations = 0;
    if (c.target < kMaxPlayoutMs) {
      c.floor = std::min(c.target, kTroubleFloorCap) + kStepMs;
      c.target = kMaxPlayoutMs;
      return {true, c.target};
    }
    return {false, c.target};
  }
  ++c.evaluations;
  if (!rtt_ms) return {false, c.target};
  std::uint32_t wanted = wanted_delay(c, *rtt_ms, jitter_ms);
  if (wanted > c.target) {
    c.target = wanted;
    c.evaluations = 0;
    return {true, c.target};
  }
  if (c.evaluations >= kQuietEvaluations && wanted < c.target) {
    c.target = std::max(wanted, c.target - std::min(c.target, kStepMs));
    c.evaluations = kAfterStep;
    return {true, c.target};
  }
  return {false, c.target};
}

bool note_sequence(KeyframeGate& gate, std::uint16_t sequence) {
  std::int32_t expected = gate.expected_sequence.exchange(static_cast<std::uint16_t>(sequence + 1));
  if (expected >= 0 && expected != sequence) {
    gate.awaiting_keyframe.store(true);
    gate.gap_seen.store(true);
    return true;
  }
  return false;
}

bool gate_passes(KeyframeGate& gate, bool delta_unit) {
  if (!delta_unit) {
    gate.awaiting_keyframe.store(false);
    return true;
  }
  return !gate.awaiting_keyframe.load();
}

std::int64_t audio_offset_ms(AnchorPoint anchor, std::uint32_t rtp_timestamp, std::uint64_t running_time_ns) {
  auto d = static_cast<std::int32_t>(rtp_timestamp - anchor.rtp_timestamp);
  std::int64_t advance = static_cast<std::int64_t>(d) * 1'000'000'000 / 48000;
  std::int64_t at = static_cast<std::int64_t>(anchor.pts) + advance - static_cast<std::int64_t>(running_time_ns);
  return at / 1'000'000;
}

}  // namespace zorvane::playout
