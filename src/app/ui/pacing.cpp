#include "app/ui/pacing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorvane::ui {

namespace {

std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

std::int64_t end_of(std::int32_t start, std::int32_t size) {
  const std::int64_t sum = static_cast<std::int64_t>(start) + size;
  return std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
}

std::uint32_t rounded_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  const double r = std::round(v);
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

}  // namespace

std::chrono::nanoseconds frame_interval(std::optional<std::uint32_t> rate) {
  const std::uint32_t hz = rate && *rate >= 24 && *rate <= 1000 ? *rate : 60;
  return std::chrono::nanoseconds((1'000'000'000LL + hz / 2) / hz);
}

const HdrDisplay* window_display(std::span<const HdrDisplay> displays, const std::optional<PointRect>& outer,
                                 float pixels_per_point) {
  if (outer) {
    const std::int32_t cx = saturate_i32(std::round((outer->min_x + outer->max_x) * 0.5 * pixels_per_point));
    const std::int32_t cy = saturate_i32(std::round((outer->min_y + outer->max_y) * 0.5 * pixels_per_point));
    for (const auto& d : displays) {
      if (d.x <= cx && cx < end_of(d.x, d.width) && d.y <= cy && cy < end_of(d.y, d.height)) return &d;
    }
  }
  for (const auto& d : displays) {
    if (d.hdr) return &d;
  }
  return nullptr;
}

float sdr_white_scale(const HdrDisplay* display) {
  if (display == nullptr || !display->hdr) return 1.0f;
  return display->sdr_white_level ? *display->sdr_white_level / 80.0f : 240.0f / 80.0f;
}

float renderer_white_scale(float scale) {
  return std::isnan(scale) ? 0.0f : std::max(scale, 0.0f);
}

std::chrono::nanoseconds pacing_delay(const RepaintWatchdog& watchdog, RepaintWatchdog::Instant now) {
  if (watchdog.vsync || !watchdog.last_frame) return {};
  const auto elapsed = std::max(now - *watchdog.last_frame, RepaintWatchdog::Instant::duration::zero());
  if (elapsed >= watchdog.interval) return {};
  return std::chrono::duration_cast<std::chrono::nanoseconds>(watchdog.interval - elapsed);
}

std::optional<WatchdogReport> repaint_watchdog(RepaintWatchdog& w, RepaintWatchdog::Instant now, bool input,
                                               std::span<const RepaintCause> causes, float video_fps) {
  w.last_frame = now;
  if (!w.window_start) w.window_start = now;
  ++w.frames;
  if (!input) {
    ++w.quiet_frames;
    for (const auto& c : causes) {
      auto key =
          c.reason.empty() ? fmt::format("{}:{}", c.file, c.line) : fmt::format("{}:{} {}", c.file, c.line, c.reason);
      ++w.causes[std::move(key)];
    }
  }
  const auto elapsed = std::max(now - *w.window_start, RepaintWatchdog::Instant::duration::zero());
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  if (whole.count() < 2) return std::nullopt;

  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double quiet_rate = w.quiet_frames / seconds;
  const double threshold = std::max(static_cast<double>(std::isnan(video_fps) ? 0.0f : video_fps), 0.0) * 1.5 + 20.0;
  std::optional<WatchdogReport> report;
  const bool spaced =
      !w.last_report || std::chrono::duration_cast<std::chrono::seconds>(now - *w.last_report).count() > 59;
  if (quiet_rate >= 50 && quiet_rate > threshold && spaced) {
    std::vector<std::pair<std::string, std::uint32_t>> list(w.causes.begin(), w.causes.end());
    // The map is in ascending key order already; a stable sort by count keeps it among equal counts.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (list.size() > 3) list.resize(3);
    report = WatchdogReport{std::move(list), rounded_u32(w.frames / seconds), rounded_u32(quiet_rate)};
    w.last_report = now;
  }
  w.window_start = now;
  w.frames = 0;
  w.quiet_frames = 0;
  w.causes.clear();
  return report;
}

}  // namespace zorvane::ui
