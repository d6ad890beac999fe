#pragma once
#include <cstdint>
#include <optional>

#include "app/media/recovery.hpp"
#include "app/runtime/clock.hpp"

// The stall monitor of a watched stream's decoder: keyframe request, then rebuild, then giving up.
namespace zorvane::session {

enum class RecoveryAction : std::uint8_t {
  Idle = 0,
  NoMedia = 1,
  RequestKeyframe = 2,
  Rebuild = 3,
  GiveUp = 4,
  AwaitKeyframe = 5
};

// The rebuild window is the receive side's `RecoveryWindow`, so decoders that the pipeline build rejects and
// rebuilds after stalls share one limit of two per minute. Its progress fields are this monitor's:
// `last_evaluation` the last evaluation, `frames_seen` the decoded count then, `stall_count` the stalled
// evaluations in a row, `first_stall` the keyframe request of the current stall.
struct DecoderRecovery {
  recovery::RecoveryWindow window;
  std::optional<std::uint32_t> last_video_rtp_ts;

  explicit DecoderRecovery(runtime::MonoTime now) { recovery::restart_progress(window, now); }

  bool decoder_failed() const { return window.gave_up; }
  std::uint64_t generation() const { return window.generation; }

  // One evaluation, at most once per whole second.
  RecoveryAction tick(runtime::MonoTime now, std::optional<std::uint32_t> ts, std::uint64_t decoded, bool enabled,
                      bool awaiting);
  // Records a rebuild (Rebuild), or gives up on the third within 60 s (GiveUp).
  RecoveryAction rebuild(runtime::MonoTime now);
  // The user's retry; refused (false) within 5 s of the last accepted one.
  bool reset(runtime::MonoTime now);

 private:
  void reset_measurements(runtime::MonoTime now, std::optional<std::uint32_t> ts, std::uint64_t decoded);
};

}  // namespace zorvane::session
