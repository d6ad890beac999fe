#include "app/media/recovery.hpp"

#include <algorithm>
#include <utility>

namespace zorvane::recovery {
namespace {

constexpr std::chrono::nanoseconds kFirstDelay = std::chrono::seconds(1);
constexpr std::chrono::nanoseconds kMaxDelay = std::chrono::seconds(60);
constexpr std::chrono::nanoseconds kStableRun = std::chrono::seconds(60);

}  // namespace

std::chrono::nanoseconds reception_restart_backoff(RestartBackoff& b, runtime::MonoTime now) {
  auto last = std::exchange(b.last_start, std::nullopt);
  if (last && now - *last >= kStableRun) {
    b.delay = kFirstDelay;
  } else if (b.delay == std::chrono::nanoseconds::zero()) {
    b.delay = kFirstDelay;
  } else {
    b.delay = std::min(b.delay * 2, kMaxDelay);
  }
  b.next_attempt = now + b.delay;
  return b.delay;
}

bool restart_allowed(const RestartBackoff& b, runtime::MonoTime now) {
  return !b.next_attempt || now >= *b.next_attempt;
}

void note_started(RestartBackoff& b, runtime::MonoTime now) {
  b.last_start = now;
  b.next_attempt.reset();
}

void restart_progress(RecoveryWindow& w, runtime::MonoTime now) {
  w.progress = ProgressFields{};
  w.progress.window_start = now;
  w.progress.last_progress = now;
  w.progress.last_evaluation = now;
}

RestartCount count_restart(RecoveryWindow& w, runtime::MonoTime now) {
  if (w.gave_up) return RestartCount::GaveUp;
  while (!w.restarts.empty() && now - w.restarts.front() >= kRestartWindow)
    w.restarts.pop_front();
  if (w.restarts.size() >= kRestartLimit) {
    w.gave_up = true;
    return RestartCount::GaveUp;
  }
  w.restarts.push_back(now);
  ++w.generation;
  restart_progress(w, now);
  return RestartCount::Counted;
}

bool reset_recovery_window(RecoveryWindow& w, runtime::MonoTime now) {
  if (w.last_retry && now - *w.last_retry < kRetrySpacing) return false;
  w.last_retry = now;
  w.restarts.clear();
  w.gave_up = false;
  ++w.generation;
  restart_progress(w, now);
  return true;
}

}  // namespace zorvane::recovery
