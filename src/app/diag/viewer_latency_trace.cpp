#include "app/diag/viewer_latency_trace.hpp"

#include <array>
#include <vector>

namespace zorvane::latency_trace {

using std::chrono::nanoseconds;

ViewerLatencyTrace::ViewerLatencyTrace(std::uint64_t stream, bool enabled, EmitFn emit)
    : stream_(stream), enabled_(enabled), emit_(std::move(emit)) {}

void viewer_note_packet(ViewerLatencyTrace& trace, std::uint32_t rtp, bool marker, std::uint32_t bytes,
                        std::optional<runtime::WallTime> t_capture, runtime::MonoTime now, runtime::WallTime wall_now) {
  if (!trace.enabled_) return;
  std::lock_guard lock(trace.mutex_);
  auto it = trace.by_rtp_.find(rtp);
  if (it == trace.by_rtp_.end()) {
    if (trace.by_rtp_.size() >= detail::kMaxFrames) {
      // The pending frame whose first packet came earliest; one without arrival counts as earliest.
      auto victim = trace.by_rtp_.begin();
      for (auto cand = trace.by_rtp_.begin(); cand != trace.by_rtp_.end(); ++cand) {
        if (!victim->second.first_arrival_at) break;
        if (!cand->second.first_arrival_at || *cand->second.first_arrival_at < *victim->second.first_arrival_at) {
          victim = cand;
        }
      }
      auto record = frame_rx_record(victim->second, trace.stream_);
      trace.by_rtp_.erase(victim);
      if (trace.emit_) trace.emit_(std::move(record));
    }
    it = trace.by_rtp_.emplace(rtp, ViewerFrameTiming{}).first;
    it->second.rtp = rtp;
  }
  auto& t = it->second;
  ++t.packets;
  t.bytes += bytes;
  if (!t.first_arrival_at) {
    t.first_arrival_at = now;
    t.t_arrival = wall_now;
  }
  if (t_capture) t.t_capture = t_capture;
  if (marker) {
    t.last_arrival_at = now;
    t.t_last_arrival = wall_now;
  }
}

void viewer_begin_frame(ViewerLatencyTrace& trace, std::uint32_t rtp, std::uint64_t pts, bool pts_valid,
                        runtime::MonoTime now) {
  if (!trace.enabled_ || !pts_valid) return;
  std::lock_guard lock(trace.mutex_);
  auto pending = trace.by_rtp_.find(rtp);
  if (pending == trace.by_rtp_.end()) return;
  ViewerFrameTiming t = std::move(pending->second);
  trace.by_rtp_.erase(pending);
  t.pts = pts;
  t.jitter_out_at = now;
  trace.by_pts_[pts] = std::move(t);
  while (trace.by_pts_.size() > detail::kMaxFrames) {
    auto oldest = trace.by_pts_.begin();
    auto record = frame_rx_record(oldest->second, trace.stream_);
    trace.by_pts_.erase(oldest);
    if (trace.emit_) trace.emit_(std::move(record));
  }
}

template <class Field>
void ViewerLatencyTrace::mark_once(std::uint64_t pts, Field field, runtime::MonoTime now) {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  auto it = by_pts_.find(pts);
  if (it == by_pts_.end()) return;
  auto& slot = it->second.*field;
  if (!slot) slot = now;
}

void viewer_mark_decoder_in(ViewerLatencyTrace& trace, std::uint64_t pts, runtime::MonoTime now) {
  trace.mark_once(pts, &ViewerFrameTiming::decoder_in_at, now);
}

void viewer_mark_decoded(ViewerLatencyTrace& trace, std::uint64_t pts, runtime::MonoTime now) {
  trace.mark_once(pts, &ViewerFrameTiming::decoded_at, now);
}

void viewer_mark_appsink_in(ViewerLatencyTrace& trace, std::uint64_t pts, runtime::MonoTime now) {
  trace.mark_once(pts, &ViewerFrameTiming::sink_in_at, now);
}

void viewer_mark_frame_out(ViewerLatencyTrace& trace, std::uint64_t pts, runtime::MonoTime now, bool gpu) {
  if (!trace.enabled_) return;
  std::lock_guard lock(trace.mutex_);
  auto it = trace.by_pts_.find(pts);
  if (it == trace.by_pts_.end()) return;
  if (!it->second.frame_out_at) it->second.frame_out_at = now;
  it->second.gpu = gpu;
}

std::optional<ViewerFrameTiming> viewer_mark_texture(ViewerLatencyTrace& trace, std::uint64_t pts,
                                                     runtime::MonoTime now, runtime::WallTime wall_now) {
  if (!trace.enabled_) return std::nullopt;
  std::lock_guard lock(trace.mutex_);
  auto it = trace.by_pts_.find(pts);
  if (it == trace.by_pts_.end()) return std::nullopt;
  ViewerFrameTiming t = std::move(it->second);
  trace.by_pts_.erase(it);
  t.texture_at = now;
  t.t_texture = wall_now;
  // Without summaries the list would grow for ever: keep the last second, and at most a bounded number.
  auto& done = trace.completed_;
  while (!done.empty() && (now - done.front().first > detail::kSummaryWindow || done.size() >= detail::kCompletedCap)) {
    done.pop_front();
  }
  done.emplace_back(now, t);
  return t;
}

telemetry_log::TelemetryRecord frame_rx_record(const ViewerFrameTiming& t, std::uint64_t stream) {
  using detail::diff;
  using detail::micros_or_null;
  using detail::ms_or_null;
  return nlohmann::json{
      {"kind", "frame_rx"},
      {"stream", stream},
      {"rtp", t.rtp},
      {"pts_ns", t.pts ? nlohmann::json(*t.pts) : nlohmann::json(nullptr)},
      {"t_capture_us", micros_or_null(t.t_capture)},
      {"t_arrival_us", micros_or_null(t.t_arrival)},
      {"t_last_arrival_us", micros_or_null(t.t_last_arrival)},
      {"t_texture_us", micros_or_null(t.t_texture)},
      {"packets", t.packets},
      {"bytes", t.bytes},
      {"complete", t.texture_at.has_value()},
      {"gpu", t.gpu},
      {"ms",
       {{"arrival", ms_or_null(diff(t.last_arrival_at, t.first_arrival_at))},
        {"jitter", ms_or_null(diff(t.jitter_out_at, t.last_arrival_at))},
        {"to_decoder", ms_or_null(diff(t.decoder_in_at, t.jitter_out_at))},
        {"decode", ms_or_null(diff(t.decoded_at, t.decoder_in_at))},
        {"download", ms_or_null(diff(t.sink_in_at, t.decoded_at))},
        {"sink", ms_or_null(diff(t.frame_out_at, t.sink_in_at))},
        {"texture", ms_or_null(diff(t.texture_at, t.frame_out_at))},
        {"host_to_arrival", ms_or_null(diff(t.t_arrival, t.t_capture))},
        {"end_to_end", ms_or_null(diff(t.t_texture, t.t_capture))}}},
  };
}

std::optional<LatencySummary> viewer_summary(ViewerLatencyTrace& trace, runtime::MonoTime now,
                                             std::optional<std::int64_t> clock_offset_us) {
  if (!trace.enabled_) return std::nullopt;
  std::lock_guard lock(trace.mutex_);
  auto& done = trace.completed_;
  while (!done.empty() && done.front().first < now && now - done.front().first > detail::kSummaryWindow) {
    done.pop_front();
  }
  constexpr std::size_t kStages = std::size(kViewerStages);
  std::array<std::vector<float>, kStages> samples;
  const std::size_t used = clock_offset_us ? kStages : kStages - 2;
  const float offset_ms = clock_offset_us ? static_cast<float>(*clock_offset_us) / 1000.0f : 0.0f;
  for (const auto& [shown, t] : done) {
    using detail::diff;
    std::array<std::optional<nanoseconds>, kStages> values = {diff(t.last_arrival_at, t.first_arrival_at),
                                                              diff(t.jitter_out_at, t.last_arrival_at),
                                                              diff(t.decoder_in_at, t.jitter_out_at),
                                                              diff(t.decoded_at, t.decoder_in_at),
                                                              diff(t.sink_in_at, t.decoded_at),
                                                              diff(t.frame_out_at, t.sink_in_at),
                                                              diff(t.texture_at, t.frame_out_at),
                                                              diff(t.texture_at, t.first_arrival_at),
                                                              diff(t.t_arrival, t.t_capture),
                                                              diff(t.t_texture, t.t_capture)};
    for (std::size_t i = 0; i < used; ++i) {
      if (!values[i]) continue;
      float ms = millis(*values[i]);
      if (i >= kStages - 2) ms += offset_ms;
      samples[i].push_back(ms);
    }
  }
  LatencySummary summary;
  for (std::size_t i = 0; i < used; ++i) {
    if (auto stage = percentiles(samples[i])) summary.stages.emplace_back(kViewerStages[i], *stage);
  }
  if (summary.stages.empty()) return std::nullopt;
  summary.frames = static_cast<std::uint32_t>(done.size());
  return summary;
}

}  // namespace zorvane::latency_trace
