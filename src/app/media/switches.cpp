#include "app/media/switches.hpp"

#include <cstdlib>
#include <string_view>

namespace zorvane::media {

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

bool portal_capture(const std::optional<std::string>& capture, const runtime::DesktopEnv& desktop) {
  if (capture == "x11") return false;
  if (capture == "portal" || capture == "wayland") return true;
  return runtime::is_set(desktop.wayland_display);
}

MediaSwitches media_switches_from_environment(const runtime::DesktopEnv& desktop) {
  MediaSwitches switches;
  const char* capture = std::getenv("ZORVANE_CAPTURE");
  switches.portal_capture = portal_capture(capture ? std::optional<std::string>(capture) : std::nullopt, desktop);
  const char* decoder = std::getenv("ZORVANE_DECODER");
  switches.software_decoder = decoder != nullptr && ascii_iequals(decoder, "software");
  return switches;
}

}  // namespace zorvane::media
