#pragma once
// The last 30 seconds of bit rate per stream for the statistics sheet, one sample a second, kept from one frame's
// session copy to the next and emptied whenever the room or this member's id changes.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <variant>

#include "app/session/shared_state.hpp"

namespace zorvane::ui {

// This member's own transmission.
struct OwnStream {
  friend auto operator<=>(const OwnStream&, const OwnStream&) = default;
};
// "own" or the member id of another member's stream.
using StreamKey = std::variant<OwnStream, std::uint64_t>;

// A second's bit rate in Mbit/s; `present` 0 is a gap.
struct RateSample {
  std::uint32_t present = 0;
  float value = 0;
  friend bool operator==(const RateSample&, const RateSample&) = default;
};

inline constexpr std::size_t kStatsHistoryLength = 30;

struct StatsHistory {
  std::optional<std::uint64_t> own_id;
  std::optional<StreamKey> selected;
  std::optional<std::chrono::steady_clock::time_point> last_sample;
  // Oldest first, at most `kStatsHistoryLength` each.
  std::map<StreamKey, std::deque<RateSample>> histories;
};

// Brings the keys and the selection up to this frame's copy, and samples at most once a whole second, filling
// the seconds missed in between with gaps.
void stats_history_update(StatsHistory& cache, const session::SharedSessionState& copy,
                          std::chrono::steady_clock::time_point now);

}  // namespace zorvane::ui
