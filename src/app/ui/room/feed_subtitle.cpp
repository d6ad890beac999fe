#include "app/ui/room/feed_subtitle.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zorvane::ui::room {

std::uint32_t rounded_rate(float fps) {
  const double r = std::round(static_cast<double>(fps));
  if (std::isnan(r) || r <= 0) return 0;
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

std::string feed_subtitle(const session::MemberView& view) {
  std::vector<std::string> parts;
  const std::uint32_t fps = rounded_rate(view.fps);
  if (view.layer_heights.size() > 1) {
    const std::uint32_t height = view.layer_height ? *view.layer_height : view.height;
    if (height > 0) {
      parts.push_back(view.max_height ? fmt::format("{}p{}", height, fps) : fmt::format("Auto · {}p{}", height, fps));
    }
  } else if (view.height > 0) {
    parts.push_back(fmt::format("{}p{}", view.height, fps));
  }
  if (view.bitrate_bps > 0) parts.push_back(fmt::format("{:.1f} Mb/s", static_cast<double>(view.bitrate_bps) / 1e6));
  if (view.codec) parts.push_back(*view.codec);
  if (view.control) {
    // A figure that is not a finite number is as good as unknown.
    const auto& rtt = view.control->control_rtt_ms;
    if (rtt && std::isfinite(*rtt)) parts.push_back(fmt::format("canal {:.1f} ms", *rtt));
    const auto& input = view.control->input_latency;
    if (input && std::isfinite(std::get<0>(*input)))
      parts.push_back(fmt::format("entrada {:.0f} ms", std::get<0>(*input)));
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += " · ";
    out += p;
  }
  return out;
}

}  // namespace zorvane::ui::room
