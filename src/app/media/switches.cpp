#include "app/media/switches.hpp"

#include "app/media/decode_catalogue.hpp"

namespace zorvane::media {

bool portal_capture(const std::optional<std::string>& capture, const runtime::DesktopEnv& desktop) {
  if (capture == "x11") return false;
  if (capture == "portal" || capture == "wayland") return true;
  return runtime::is_set(desktop.wayland_display);
}

MediaSwitches media_switches_from(const runtime::EnvLookup& lookup, const runtime::DesktopEnv& desktop) {
  MediaSwitches switches;
  switches.portal_capture = portal_capture(lookup("ZORVANE_CAPTURE"), desktop);
  switches.software_decoder = decode::software_decoder_forced(lookup("ZORVANE_DECODER"));
  switches.gpu_frames = lookup("ZORVANE_GPU_FRAMES");
  switches.keyframe_pace_mbps = lookup("ZORVANE_KEYFRAME_PACE_MBPS");
  return switches;
}

MediaSwitches media_switches_from_environment(const runtime::DesktopEnv& desktop) {
  return media_switches_from(runtime::process_env, desktop);
}

}  // namespace zorvane::media
