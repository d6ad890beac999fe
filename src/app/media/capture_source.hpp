#pragma once
// What a transmission captures, how the sources offered to the user are listed and named, and a few questions
// about a source that the session asks again and again (is it still there, how big, how fast).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/media/switches.hpp"
#include "app/media/x11_desktop.hpp"
#include "app/settings/camera_mode.hpp"

// GStreamer's own names for the camera probe's arguments, so that listing sources needs no GStreamer headers.
typedef struct _GstStructure GstStructure;
typedef struct _GstCaps GstCaps;
typedef struct _GstDevice GstDevice;

namespace zorvane::capture {

using settings::CameraMode;

namespace source {
// A RandR monitor of the X11 screen; `index` is its place in the monitor list when it was listed.
struct Monitor {
  std::string name;
  std::uint64_t index = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};
// A top-level X11 window.
struct Window {
  std::uint64_t id = 0;
  std::string title;
  std::string app;
  std::uint32_t pid = 0;
  friend bool operator==(const Window&, const Window&) = default;
};
// A V4L2 camera with the modes it offers, best first, and the chosen one.
struct Camera {
  std::string device;
  std::string name;
  std::vector<CameraMode> modes;
  CameraMode mode;
  friend bool operator==(const Camera&, const Camera&) = default;
};
// Whatever the user picks in the system's screen-cast dialog when the transmission starts.
struct Portal {
  friend bool operator==(const Portal&, const Portal&) = default;
};
}  // namespace source

// The alternatives are in this order.
using CaptureSource = std::variant<source::Monitor, source::Window, source::Camera, source::Portal>;

// A monitor as the full-screen preference lists it.
struct MonitorInfo {
  std::string device;
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

// The X11 sources: the monitors that could be read, then the titled windows that are not minimized.
std::vector<CaptureSource> sources_from(const std::optional<std::vector<MonitorEntry>>& monitors,
                                        const std::optional<std::vector<WindowEntry>>& windows);

// The sources a transmission can capture: one `Portal` when `switches` say the portal captures, else the X11 ones.
std::vector<CaptureSource> list_sources(const media::MediaSwitches& switches);

// The cameras that GStreamer's device monitor finds, in its order; empty without "v4l2src" or /dev/video*.
std::vector<CaptureSource> list_cameras();

// A camera from a device's properties, display name and caps; none unless it is a V4L2 device with a mode.
std::optional<source::Camera> camera_from_device(const GstStructure* properties, const std::string& display_name,
                                                 const GstCaps* caps, bool have_jpegdec);
std::optional<source::Camera> camera_from_device(GstDevice* device, bool have_jpegdec);

// The whole-number modes of a camera's caps, tallest first, then fastest; a raw offer wins over an equal MJPEG one.
std::vector<CameraMode> modes_from_caps(const GstCaps* caps);

// The monitor list of the full-screen preference.
std::vector<MonitorInfo> list_monitors();
std::vector<MonitorInfo> monitors_from(const std::optional<std::vector<MonitorEntry>>& monitors);

// The text shown for a source.
std::string source_label(const CaptureSource& source);

// "1280×720 · 30 fps" with " (MJPEG)" for a Motion-JPEG mode.
std::string camera_mode_text(const CameraMode& mode);

// True while the source still exists.
bool source_available(const CaptureSource& source);

// The size of the window with that id, or none when it is gone.
std::optional<std::pair<std::uint32_t, std::uint32_t>> window_size(std::uint64_t id);

// The refresh rate of a monitor source, rounded, when known and at least 24 Hz.
std::optional<std::uint32_t> monitor_refresh_known(const CaptureSource& source);
std::optional<std::uint32_t> max_monitor_refresh();
std::optional<std::uint32_t> refresh_from(const std::optional<std::vector<MonitorEntry>>& monitors,
                                          std::optional<std::uint64_t> index);

// The pixel size of a source: a monitor's own, a window's current, a camera's chosen mode; none for the portal.
std::optional<std::pair<std::uint32_t, std::uint32_t>> capture_source_size(const CaptureSource& source);

}  // namespace zorvane::capture
