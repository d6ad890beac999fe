#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "app/diag/telemetry_log.hpp"
#include "app/runtime/clock.hpp"

namespace zorvane::latency_trace {

// Whether per-frame records reach the telemetry log; the stamping and the summaries work either way.
inline std::atomic<bool> TRACE_ENABLED{false};

// The latency of one stage over a window of frames, in milliseconds.
struct StageLatency {
  float p50 = 0;
  float p95 = 0;
  std::uint32_t n = 0;
  friend bool operator==(const StageLatency&, const StageLatency&) = default;
};

// The stages of one trace that had samples, in the trace's stage order, over its window.
struct LatencySummary {
  std::vector<std::pair<std::string_view, StageLatency>> stages;
  std::uint32_t frames = 0;
};

// The stage of that name, if the summary has it.
std::optional<StageLatency> find_stage(const LatencySummary& summary, std::string_view name);

// Switches the trace on when ZORVANE_TRACE_LATENCY is exactly "1"; otherwise leaves it as it is.
void init_from_env();

// Applies the preference: on when true, else on only when ZORVANE_TRACE_LATENCY is exactly "1".
void set_enabled(bool trace_latency);

// Hands `record` to the telemetry log when the trace is on; drops it otherwise.
void emit(telemetry_log::TelemetryRecord record);

// How a trace hands on the records of frames it evicts.
using EmitFn = std::function<void(telemetry_log::TelemetryRecord)>;

// Sorts `samples` (IEEE total order) and gives the values at round(0.5·(n−1)) and round(0.95·(n−1)); nothing for
// no samples.
std::optional<StageLatency> percentiles(std::span<float> samples);

// Microseconds since the UNIX epoch; 0 before it.
std::uint64_t unix_micros(runtime::WallTime time);

// Encoders move timestamps 1000 hours ahead; stamps taken at or after the encoder are moved back.
inline constexpr std::uint64_t kPtsOffsetNs = 3'600'000'000'000'000ULL;
std::uint64_t normalize_pts(std::uint64_t pts);

// A signed duration in milliseconds, computed in single precision.
float millis(std::chrono::nanoseconds d);

// {"n", "p50", "p95"}.
nlohmann::json stage_latency_json(const StageLatency& stage);

// {"frames", "stages": [[name, stage], ...]}.
nlohmann::json latency_summary_json(const LatencySummary& summary);

namespace detail {

// Completed frames kept between summaries: those of the last second, at most this many.
inline constexpr std::size_t kCompletedCap = 1024;
inline constexpr std::chrono::seconds kSummaryWindow{1};
inline constexpr std::size_t kMaxFrames = 256;

// A JSON number of milliseconds, or null.
nlohmann::json ms_or_null(const std::optional<std::chrono::nanoseconds>& d);

// `later − earlier` when both are known.
template <class Time>
std::optional<std::chrono::nanoseconds> diff(const std::optional<Time>& later, const std::optional<Time>& earlier) {
  if (!later || !earlier) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(*later - *earlier);
}

nlohmann::json micros_or_null(const std::optional<runtime::WallTime>& t);

}  // namespace detail

}  // namespace zorvane::latency_trace
