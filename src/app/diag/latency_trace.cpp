#include "app/diag/latency_trace.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "app/runtime/switches.hpp"

namespace zorvane::latency_trace {

std::optional<StageLatency> find_stage(const LatencySummary& summary, std::string_view name) {
  for (const auto& [stage, latency] : summary.stages) {
    if (stage == name) return latency;
  }
  return std::nullopt;
}

void init_from_env() {
  if (runtime::env_is_exactly("ZORVANE_TRACE_LATENCY", "1")) TRACE_ENABLED = true;
}

void set_enabled(bool trace_latency) {
  TRACE_ENABLED = trace_latency || runtime::env_is_exactly("ZORVANE_TRACE_LATENCY", "1");
}

void emit(telemetry_log::TelemetryRecord record) {
  if (TRACE_ENABLED.load(std::memory_order_relaxed)) telemetry_log::record(std::move(record));
}

namespace {

// IEEE 754 totalOrder as a signed integer key: negative NaN, −∞ … −0, +0 … +∞, positive NaN.
std::int32_t total_order_key(float v) {
  auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

std::size_t rank(float fraction, std::size_t n) {
  return static_cast<std::size_t>(std::round(fraction * static_cast<float>(n - 1)));
}

}  // namespace

std::optional<StageLatency> percentiles(std::span<float> samples) {
  if (samples.empty()) return std::nullopt;
  std::sort(samples.begin(), samples.end(), [](float a, float b) { return total_order_key(a) < total_order_key(b); });
  const std::size_t n = samples.size();
  return StageLatency{samples[rank(0.5f, n)], samples[rank(0.95f, n)], static_cast<std::uint32_t>(n)};
}

std::uint64_t unix_micros(runtime::WallTime time) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

std::uint64_t normalize_pts(std::uint64_t pts) {
  return pts >= kPtsOffsetNs ? pts - kPtsOffsetNs : pts;
}

float millis(std::chrono::nanoseconds d) {
  const bool negative = d.count() < 0;
  const std::uint64_t abs =
      negative ? 0 - static_cast<std::uint64_t>(d.count()) : static_cast<std::uint64_t>(d.count());
  const float secs = static_cast<float>(abs / 1'000'000'000) + static_cast<float>(abs % 1'000'000'000) / 1e9f;
  const float ms = secs * 1000.0f;
  return negative ? -ms : ms;
}

nlohmann::json stage_latency_json(const StageLatency& stage) {
  return nlohmann::json{{"p50", stage.p50}, {"p95", stage.p95}, {"n", stage.n}};
}

nlohmann::json latency_summary_json(const LatencySummary& summary) {
  auto stages = nlohmann::json::array();
  for (const auto& [name, latency] : summary.stages) {
    stages.push_back(nlohmann::json::array({std::string(name), stage_latency_json(latency)}));
  }
  return nlohmann::json{{"stages", std::move(stages)}, {"frames", summary.frames}};
}

namespace detail {

nlohmann::json ms_or_null(const std::optional<std::chrono::nanoseconds>& d) {
  if (!d) return nullptr;
  float ms = millis(*d);
  if (!std::isfinite(ms)) return nullptr;
  return ms;
}

nlohmann::json micros_or_null(const std::optional<runtime::WallTime>& t) {
  if (!t) return nullptr;
  return unix_micros(*t);
}

}  // namespace detail

}  // namespace zorvane::latency_trace
