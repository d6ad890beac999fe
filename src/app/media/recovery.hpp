#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "app/runtime/clock.hpp"

// Per-stream limits that keep failing receive pipelines from being restarted in a tight loop.
namespace zorvane::recovery {

// The pause before the next audio pipeline start: 1 s doubling to 60 s, from 1 s again after a stable minute.
struct RestartBackoff {
  std::chrono::nanoseconds delay{0};
  std::optional<runtime::MonoTime> next_attempt;
  // The last good start; cleared by each back-off step.
  std::optional<runtime::MonoTime> last_start;
  friend bool operator==(const RestartBackoff&, const RestartBackoff&) = default;
};

// Chooses the next pause after a failure at `now`, schedules `next_attempt` and returns the pause.
std::chrono::nanoseconds reception_restart_backoff(RestartBackoff& backoff, runtime::MonoTime now);

// True when no attempt is scheduled or the scheduled one has come.
bool restart_allowed(const RestartBackoff& backoff, runtime::MonoTime now);

// A good start at `now`: remembered, nothing scheduled.
void note_started(RestartBackoff& backoff, runtime::MonoTime now);

// What the session's progress monitor measures between restarts.
struct ProgressFields {
  runtime::MonoTime window_start{};
  runtime::MonoTime last_progress{};
  runtime::MonoTime last_evaluation{};
  std::uint64_t frames_seen = 0;
  std::uint64_t last_progress_value = 0;
  std::uint32_t stall_count = 0;
  std::optional<runtime::MonoTime> first_stall;
  friend bool operator==(const ProgressFields&, const ProgressFields&) = default;
};

// Restarts of a stream's video side within the last 60 s; gives up at the third, until the user retries.
struct RecoveryWindow {
  std::deque<runtime::MonoTime> restarts;
  bool gave_up = false;
  // +1 on every counted restart and every reset.
  std::uint64_t generation = 0;
  std::optional<runtime::MonoTime> last_retry;
  ProgressFields progress;
  friend bool operator==(const RecoveryWindow&, const RecoveryWindow&) = default;
};

inline constexpr std::chrono::seconds kRestartWindow{60};
inline constexpr std::size_t kRestartLimit = 2;
inline constexpr std::chrono::seconds kRetrySpacing{5};

enum class RestartCount : std::uint8_t { Counted, GaveUp };

// Progress measured afresh from `now`.
void restart_progress(RecoveryWindow& window, runtime::MonoTime now);

// Counts one restart at `now`: two within 60 s are absorbed, the third (or any after giving up) gives up.
RestartCount count_restart(RecoveryWindow& window, runtime::MonoTime now);

// The user's retry: empties the window unless the previous retry is under 5 s old; true when it reset.
bool reset_recovery_window(RecoveryWindow& window, runtime::MonoTime now);

}  // namespace zorvane::recovery
