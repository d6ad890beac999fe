#pragma once
// One simulcast layer's counters as the "send" telemetry record and the diagnostic report both write them.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace zorvane::telemetry_log {

struct LayerCounters {
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  std::uint64_t nacks = 0;
  std::uint64_t plis = 0;
  std::optional<float> rtt_ms;
  std::optional<float> loss_pct;
};

// The six keys of one layer; a figure that is absent or not finite is null.
nlohmann::json layer_counters_json(const LayerCounters& layer);

}  // namespace zorvane::telemetry_log
