#include "app/ui/framework/desktop_scale.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace zorvane::ui::framework {

std::optional<float> xft_scale(std::string_view resources) {
  constexpr std::string_view kKey = "Xft.dpi:";
  std::optional<float> found;
  std::size_t pos = 0;
  while (pos < resources.size()) {
    std::size_t end = resources.find('\n', pos);
    if (end == std::string_view::npos) end = resources.size();
    std::string_view line = resources.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
    double dpi = 0;
    const auto [stop, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
    if (ec != std::errc() || !std::isfinite(dpi) || dpi <= 0) continue;
    // The database keeps the last of repeated entries.
    found = static_cast<float>(std::clamp(dpi / 96.0, 0.5, 4.0));
  }
  return found;
}

float desktop_scale(void* x11_display) {
  if (x11_display == nullptr) return 1.0f;
  const char* resources = XResourceManagerString(static_cast<Display*>(x11_display));
  if (resources == nullptr) return 1.0f;
  return xft_scale(resources).value_or(1.0f);
}

}  // namespace zorvane::ui::framework
