#include "app/session/decoder_recovery.hpp"

#include <limits>

namespace zorvane::session {
namespace {

using std::chrono::seconds;

// Whole seconds from `from` to `now`, zero when `from` is later.
std::int64_t whole_seconds(runtime::MonoTime from, runtime::MonoTime now) {
  if (now <= from) return 0;
  return std::chrono::duration_cast<seconds>(now - from).count();
}

}  // namespace

void DecoderRecovery::reset_measurements(runtime::MonoTime now, std::optional<std::uint32_t> ts,
                                         std::uint64_t decoded) {
  auto& p = window.progress;
  p.window_start = now;
  p.last_progress = now;
  p.stall_count = 0;
  p.first_stall.reset();
  p.frames_seen = decoded;
  last_video_rtp_ts = ts;
}

RecoveryAction DecoderRecovery::tick(runtime::MonoTime now, std::optional<std::uint32_t> ts, std::uint64_t decoded,
                                     bool enabled, bool awaiting) {
  auto& p = window.progress;
  if (decoder_failed()) return RecoveryAction::GiveUp;
  if (!enabled) {
    reset_measurements(now, ts, decoded);
    p.last_evaluation = now;
    return RecoveryAction::Idle;
  }
  const auto gap = now > p.last_evaluation ? now - p.last_evaluation : runtime::MonoTime::duration::zero();
  if (gap > seconds(30)) {
    reset_measurements(now, ts, decoded);
    p.last_evaluation = now;
    return RecoveryAction::Idle;
  }
  if (gap < seconds(1)) return RecoveryAction::Idle;
  p.last_evaluation = now;
  if (awaiting) {
    reset_measurements(now, ts, decoded);
    return RecoveryAction::AwaitKeyframe;
  }
  if (decoded < p.frames_seen) {
    reset_measurements(now, ts, decoded);
    return RecoveryAction::Idle;
  }
  if (decoded > p.frames_seen) {
    p.last_progress = now;
    p.stall_count = 0;
    p.first_stall.reset();
    p.frames_seen = decoded;
    last_video_rtp_ts = ts;
    return RecoveryAction::Idle;
  }
  if (!ts || (last_video_rtp_ts && *ts == *last_video_rtp_ts)) {
    p.stall_count = 0;
    last_video_rtp_ts = ts;
  } else {
    if (p.stall_count < std::numeric_limits<std::uint32_t>::max()) ++p.stall_count;
    last_video_rtp_ts = ts;
    if (p.stall_count >= 3 && whole_seconds(p.last_progress, now) >= 5) {
      if (!p.first_stall) {
        p.first_stall = now;
        return RecoveryAction::RequestKeyframe;
      }
      if (whole_seconds(*p.first_stall, now) >= 3) return rebuild(now);
    }
  }
  if (decoded == 0 && whole_seconds(p.window_start, now) >= 10) return RecoveryAction::NoMedia;
  return RecoveryAction::Idle;
}

RecoveryAction DecoderRecovery::rebuild(runtime::MonoTime now) {
  if (recovery::count_restart(window, now) == recovery::RestartCount::GaveUp) return RecoveryAction::GiveUp;
  last_video_rtp_ts.reset();
  return RecoveryAction::Rebuild;
}

bool DecoderRecovery::reset(runtime::MonoTime now) {
  if (!recovery::reset_recovery_window(window, now)) return false;
  last_video_rtp_ts.reset();
  return true;
}

}  // namespace zorvane::session
