#pragma once
#include <optional>
#include <string>

#include "app/runtime/desktop_env.hpp"

// What the media pipelines obey that is fixed for the whole run: the environment's media variables and the
// window's GPU, read once at start and passed down.
namespace zorvane::media {

struct MediaSwitches {
  // Sources come from the screen-cast portal: ZORVANE_CAPTURE is "portal" or "wayland", or it is not "x11" and
  // WAYLAND_DISPLAY is set (even to "").
  bool portal_capture = false;
  // ZORVANE_DECODER is "software" in any letter case: hardware decoders are skipped.
  bool software_decoder = false;
  // Whether the GPU holds 16-bit normalised textures; the window fills it in from its renderer before its session
  // starts, and a run without a GPU renderer keeps true.
  bool sixteen_bit_textures = true;
  // ZORVANE_GPU_FRAMES: "0" names itself as the reason the GPU frame path is off.
  std::optional<std::string> gpu_frames;
  // ZORVANE_KEYFRAME_PACE_MBPS: the key-frame pacer's rate in Mbit/s; the session reads the number.
  std::optional<std::string> keyframe_pace_mbps;
};

// The portal rule of `portal_capture` over the value of ZORVANE_CAPTURE and the desktop.
bool portal_capture(const std::optional<std::string>& capture, const runtime::DesktopEnv& desktop);

// The switches as `lookup` gives the variables, on `desktop`.
MediaSwitches media_switches_from(const runtime::EnvLookup& lookup, const runtime::DesktopEnv& desktop);

// The switches as the environment sets them now, on `desktop`.
MediaSwitches media_switches_from_environment(const runtime::DesktopEnv& desktop);

}  // namespace zorvane::media
