#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

// How long received media waits in the jitter buffers, and the points that tie pipeline time to RTP time.
namespace zorvane::playout {

inline constexpr std::uint32_t kMaxPlayoutMs = 200;

// A stream's playout target between a floor and 200 ms; lives with the stream across pipeline rebuilds.
struct PlayoutController {
  std::uint32_t target = 200;
  std::uint32_t floor = 60;
  // Evaluations since the target last rose.
  std::uint32_t evaluations = 0;
  friend bool operator==(const PlayoutController&, const PlayoutController&) = default;
};

struct TargetUpdate {
  bool changed = false;
  std::uint32_t target = 0;
  friend bool operator==(const TargetUpdate&, const TargetUpdate&) = default;
};

// One step of the controller: trouble (fresh losses) jumps to 200 ms and raises the floor; otherwise the target
// follows 2 × RTT + 4 × jitter + 40 ms upwards at once and downwards by 20 ms after 30 quiet evaluations, then
// every 5. Without an RTT only trouble changes it.
TargetUpdate playout_target_delay_update(PlayoutController& controller, bool trouble, std::optional<float> rtt_ms,
                                         float jitter_ms);

// A buffer time and the RTP timestamp it carried.
struct AnchorPoint {
  std::uint64_t pts = 0;
  std::uint32_t rtp_timestamp = 0;
  friend bool operator==(const AnchorPoint&, const AnchorPoint&) = default;
};

// The newest packet seen at a pad of a receive pipeline; written by a streaming thread, read by the session.
class ClockAnchor {
 public:
  void set(AnchorPoint point) {
    std::lock_guard lock(mutex_);
    point_ = point;
  }
  std::optional<AnchorPoint> get() const {
    std::lock_guard lock(mutex_);
    return point_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<AnchorPoint> point_;
};

// Delta frames wait for a key frame at the start and after every sequence gap.
struct KeyframeGate {
  std::atomic<bool> awaiting_keyframe{true};
  std::atomic<bool> gap_seen{false};
  // The sequence number expected next at the depayloader; -1 before the first packet.
  std::atomic<std::int32_t> expected_sequence{-1};
};

// Reads and clears the gap flag (the session then asks the sender for a key frame).
inline bool take_gap_seen(KeyframeGate& gate) {
  return gate.gap_seen.exchange(false);
}

// What the gap probe does with a packet's sequence number: true when it did not follow the previous one.
bool note_sequence(KeyframeGate& gate, std::uint16_t sequence);

// What the key-frame gate does with a buffer: true when it passes.
bool gate_passes(KeyframeGate& gate, bool delta_unit);

// Milliseconds until the audio with `rtp_timestamp` plays, given the anchor and the pipeline's running time;
// the timestamp's distance from the anchor is read as a signed 32-bit number at 48 kHz.
std::int64_t audio_offset_ms(AnchorPoint anchor, std::uint32_t rtp_timestamp, std::uint64_t running_time_ns);

}  // namespace zorvane::playout
