#pragma once
// The display bookkeeping at the start of every frame: the SDR white scale handed to the renderer when the window
// draws to the scRGB surface, the frame pacing without vsync, and the watchdog that names who keeps the window
// repainting far faster than any watched video while nobody touches it.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zorvane::ui {

// 1/rate seconds for a rate of 24 to 1000, else 1/60 s.
std::chrono::nanoseconds frame_interval(std::optional<std::uint32_t> rate);

// A display as the platform reports it, in physical pixels.
struct HdrDisplay {
  std::string name;
  std::optional<float> sdr_white_level;  // nits
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool hdr = false;
};

// A rectangle in points.
struct PointRect {
  float min_x = 0;
  float min_y = 0;
  float max_x = 0;
  float max_y = 0;
};

// The display that holds the window's centre (first in list order); without a rectangle or a display holding
// it, the first HDR display; none when there is no such display.
const HdrDisplay* window_display(std::span<const HdrDisplay> displays, const std::optional<PointRect>& outer,
                                 float pixels_per_point);

// The factor by which the interface's white is raised above 80 nits on `display`: its white level ÷ 80 (3.0
// when unknown) on an HDR display, else 1.0.
float sdr_white_scale(const HdrDisplay* display);

// What the renderer stores for a scale: never below 0, NaN as 0.
float renderer_white_scale(float scale);

// Where a frame's repaint request came from.
struct RepaintCause {
  std::string file;
  std::uint32_t line = 0;
  std::string reason;
};

struct WatchdogReport {
  std::vector<std::pair<std::string, std::uint32_t>> causes;  // at most 3, the most frequent first
  std::uint32_t fps = 0;
  std::uint32_t quiet_fps = 0;
};

struct RepaintWatchdog {
  using Instant = std::chrono::steady_clock::time_point;
  std::chrono::nanoseconds interval{};
  bool vsync = false;
  std::optional<Instant> last_frame;
  std::optional<Instant> window_start;
  std::optional<Instant> last_report;
  std::uint32_t frames = 0;
  std::uint32_t quiet_frames = 0;
  std::map<std::string, std::uint32_t> causes;
};

// How long the frame waits before it starts so that two frames are at least the interval apart; zero with vsync.
std::chrono::nanoseconds pacing_delay(const RepaintWatchdog& watchdog, RepaintWatchdog::Instant now);

// Counts the frame; every 2 s or so evaluates the window and answers a report when quiet frames come at 50 a
// second or more and above 1.5 × the fastest video + 20, at most once every 60 s.
std::optional<WatchdogReport> repaint_watchdog(RepaintWatchdog& watchdog, RepaintWatchdog::Instant now, bool input,
                                               std::span<const RepaintCause> causes, float video_fps);

}  // namespace zorvane::ui
