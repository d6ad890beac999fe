#include "app/media/switches.hpp"

#include <cstdlib>

#include "app/media/decode_catalogue.hpp"

namespace zorvane::media {

bool portal_capture(const std::optional<std::string>& capture, const runtime::DesktopEnv& desktop) {
  if (capture == "x11") return false;
  if (capture == "portal" || capture == "wayland") return true;
  return runtime::is_set(desktop.wayland_display);
}

MediaSwitches media_switches_from_environment(const runtime::DesktopEnv& desktop) {
  MediaSwitches switches;
  const char* capture = std::getenv("ZORVANE_CAPTURE");
  switches.portal_capture = portal_capture(capture ? std::optional<std::string>(capture) : std::nullopt, desktop);
  switches.software_decoder = decode::software_decoder_forced();
  return switches;
}

}  // namespace zorvane::media
