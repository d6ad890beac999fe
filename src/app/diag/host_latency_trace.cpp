#include "app/diag/host_latency_trace.hpp"

#include <array>
#include <vector>

namespace zorvane::latency_trace {

using std::chrono::nanoseconds;

HostLatencyTrace::HostLatencyTrace(bool enabled, EmitFn emit) : enabled_(enabled), emit_(std::move(emit)) {}

void HostLatencyTrace::evict_locked() {
  while (by_pts_.size() > detail::kMaxFrames) {
    auto oldest = by_pts_.begin();
    auto record = frame_tx_record(oldest->first, oldest->second);
    by_pts_.erase(oldest);
    if (emit_) emit_(std::move(record));
  }
}

void host_mark_compositor(HostLatencyTrace& trace, runtime::MonoTime now) {
  if (!trace.enabled_) return;
  std::lock_guard lock(trace.mutex_);
  trace.latest_source_at_ = now;
}

void host_attach_compositor(HostLatencyTrace& trace, std::uint64_t pts, runtime::MonoTime now) {
  if (!trace.enabled_) return;
  std::lock_guard lock(trace.mutex_);
  auto& timing = trace.by_pts_[pts];
  if (trace.latest_source_at_) {
    auto hold = std::chrono::duration_cast<nanoseconds>(now - *trace.latest_source_at_);
    timing.comp_hold = hold < nanoseconds::zero() ? nanoseconds::zero() : hold;
  }
  trace.evict_locked();
}

void host_mark_encoded(HostLatencyTrace& trace, std::uint64_t pts, nanoseconds capture_age, std::uint64_t size,
                       bool keyframe, runtime::MonoTime now, runtime::WallTime wall_now) {
  if (!trace.enabled_) return;
  std::lock_guard lock(trace.mutex_);
  auto& timing = trace.by_pts_[normalize_pts(pts)];
  // Before the epoch counts as not representable, as a checked subtraction would say.
  if (wall_now.time_since_epoch() >= capture_age) {
    timing.t_capture = wall_now - std::chrono::duration_cast<runtime::WallTime::duration>(capture_age);
  } else {
    timing.t_capture.reset();
  }
  timing.encode = capture_age;
  timing.encoded_at = now;
  timing.encoded_bytes = static_cast<std::uint32_t>(size);
  timing.keyframe = keyframe;
  trace.evict_locked();
}

std::optional<runtime::WallTime> host_mark_appsink(HostLatencyTrace& trace, std::uint64_t pts, runtime::MonoTime at) {
  if (!trace.enabled_) return std::nullopt;
  std::lock_guard lock(trace.mutex_);
  auto it = trace.by_pts_.find(normalize_pts(pts));
  if (it == trace.by_pts_.end()) return std::nullopt;
  ++it->second.packets;
  if (it->second.appsink_at) return std::nullopt;
  it->second.appsink_at = at;
  return it->second.t_capture;
}

std::optional<std::pair<std::uint64_t, HostFrameTiming>> host_mark_packet(HostLatencyTrace& trace, std::uint64_t pts,
                                                                          std::uint32_t bytes, bool last,
                                                                          runtime::MonoTime now,
                                                                          runtime::WallTime wall_now) {
  if (!trace.enabled_) return std::nullopt;
  std::lock_guard lock(trace.mutex_);
  const std::uint64_t key = normalize_pts(pts);
  auto it = trace.by_pts_.find(key);
  if (it == trace.by_pts_.end()) return std::nullopt;
  it->second.rtp_bytes += bytes;
  if (!last) return std::nullopt;
  HostFrameTiming timing = it->second;
  trace.by_pts_.erase(it);
  timing.written_at = now;
  timing.t_written = wall_now;
  // Without summaries the list would grow for ever: keep the last second, and at most a bounded number.
  auto& done = trace.completed_;
  while (!done.empty() && (now - done.front().first > detail::kSummaryWindow || done.size() >= detail::kCompletedCap)) {
    done.pop_front();
  }
  done.emplace_back(now, timing);
  return std::pair{key, timing};
}

telemetry_log::TelemetryRecord frame_tx_record(std::uint64_t pts, const HostFrameTiming& t) {
  using detail::diff;
  using detail::ms_or_null;
  return nlohmann::json{
      {"kind", "frame_tx"},
      {"pts_ns", pts},
      {"t_capture_us", detail::micros_or_null(t.t_capture)},
      {"t_written_us", detail::micros_or_null(t.t_written)},
      {"keyframe", t.keyframe},
      {"encoded_bytes", t.encoded_bytes},
      {"rtp_bytes", t.rtp_bytes},
      {"packets", t.packets},
      {"complete", t.written_at.has_value()},
      {"ms",
       {{"comp_hold", ms_or_null(t.comp_hold)},
        {"encode", ms_or_null(t.encode)},
        {"packetize", ms_or_null(diff(t.appsink_at, t.encoded_at))},
        {"write", ms_or_null(diff(t.written_at, t.appsink_at))}}},
  };
}

std::optional<LatencySummary> host_summary(HostLatencyTrace& trace, runtime::MonoTime now) {
  if (!trace.enabled_) return std::nullopt;
  std::lock_guard lock(trace.mutex_);
  auto& done = trace.completed_;
  while (!done.empty() && done.front().first < now && now - done.front().first > detail::kSummaryWindow) {
    done.pop_front();
  }
  std::array<std::vector<float>, std::size(kHostStages)> samples;
  for (const auto& [written, t] : done) {
    using detail::diff;
    std::array<std::optional<nanoseconds>, std::size(kHostStages)> values = {
        t.comp_hold, t.encode, diff(t.appsink_at, t.encoded_at), diff(t.written_at, t.appsink_at),
        diff(t.t_written, t.t_capture)};
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i]) samples[i].push_back(millis(*values[i]));
    }
  }
  LatencySummary summary;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (auto stage = percentiles(samples[i])) summary.stages.emplace_back(kHostStages[i], *stage);
  }
  if (summary.stages.empty()) return std::nullopt;
  summary.frames = static_cast<std::uint32_t>(done.size());
  return summary;
}

}  // namespace zorvane::latency_trace
