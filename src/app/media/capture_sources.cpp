#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include "app/media/capture_source.hpp"
#include "base/overloaded.hpp"

namespace zorvane::capture {

namespace {

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

bool has_factory(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (factory == nullptr) return false;
  gst_object_unref(factory);
  return true;
}

// Whole frames per second of one framerate value; 0 when it gives none.
std::uint32_t whole_fps(const GValue* v) {
  int n = gst_value_get_fraction_numerator(v);
  int d = gst_value_get_fraction_denominator(v);
  return n >= 1 && d >= 1 ? static_cast<std::uint32_t>(n / d) : 0;
}

// The rates a structure offers, or none when its framerate is missing or of another kind.
std::optional<std::vector<std::uint32_t>> structure_rates(const GstStructure* s) {
  const GValue* rate = gst_structure_get_value(s, "framerate");
  if (rate == nullptr) return std::nullopt;
  if (GST_VALUE_HOLDS_FRACTION(rate)) return std::vector<std::uint32_t>{whole_fps(rate)};
  if (GST_VALUE_HOLDS_LIST(rate)) {
    std::vector<std::uint32_t> out;
    for (guint i = 0; i < gst_value_list_get_size(rate); ++i) {
      const GValue* item = gst_value_list_get_value(rate, i);
      if (GST_VALUE_HOLDS_FRACTION(item)) out.push_back(whole_fps(item));
    }
    return out;
  }
  if (GST_VALUE_HOLDS_FRACTION_RANGE(rate)) {
    // A continuous range counts only by its top, and no camera mode is offered above 60 fps from it.
    std::uint32_t top = whole_fps(gst_value_get_fraction_range_max(rate));
    return std::vector<std::uint32_t>{std::min<std::uint32_t>(top, 60)};
  }
  return std::nullopt;
}

std::optional<std::uint32_t> rounded_refresh(std::optional<float> hz) {
  if (!hz || !(*hz >= 24.0F)) return std::nullopt;
  double r = std::round(static_cast<double>(*hz));
  if (r <= 0) return 0;
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

}  // namespace

std::vector<CaptureSource> sources_from(const std::optional<std::vector<MonitorEntry>>& monitors,
                                        const std::optional<std::vector<WindowEntry>>& windows) {
  std::vector<CaptureSource> out;
  if (monitors) {
    std::uint64_t position = 0;
    for (const MonitorEntry& m : *monitors) {
      std::uint64_t index = position++;
      if (!m.name || !m.width || !m.height) continue;
      out.push_back(source::Monitor{*m.name, index, *m.width, *m.height, m.x.value_or(0), m.y.value_or(0)});
    }
  }
  if (windows) {
    for (const WindowEntry& w : *windows) {
      if (!w.title || !w.app || !w.minimized) continue;
      if (blank(*w.title) || *w.minimized) continue;
      out.push_back(source::Window{w.id, *w.title, *w.app, w.pid.value_or(0)});
    }
  }
  return out;
}

std::vector<CaptureSource> list_sources(const media::MediaSwitches& switches) {
  if (switches.portal_capture) return {source::Portal{}};
  return sources_from(read_monitors(), read_windows());
}

std::vector<CameraMode> modes_from_caps(const GstCaps* caps) {
  std::vector<CameraMode> modes;
  if (caps == nullptr) return modes;
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* s = gst_caps_get_structure(caps, i);
    std::string_view name = gst_structure_get_name(s);
    bool jpeg = false;
    if (name == "image/jpeg") {
      jpeg = true;
    } else if (name != "video/x-raw") {
      continue;
    }
    const GValue* w = gst_structure_get_value(s, "width");
    const GValue* h = gst_structure_get_value(s, "height");
    if (w == nullptr || h == nullptr || !G_VALUE_HOLDS_INT(w) || !G_VALUE_HOLDS_INT(h)) continue;
    int width = g_value_get_int(w);
    int height = g_value_get_int(h);
    if (width < 0 || height < 0) continue;
    auto rates = structure_rates(s);
    if (!rates) continue;
    for (std::uint32_t fps : *rates) {
      if (fps == 0) continue;
      CameraMode mode{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), fps, jpeg};
      auto same = std::find_if(modes.begin(), modes.end(), [&](const CameraMode& m) {
        return m.width == mode.width && m.height == mode.height && m.fps == mode.fps;
      });
      if (same != modes.end()) {
        same->jpeg = same->jpeg && jpeg;
      } else {
        modes.push_back(mode);
      }
    }
  }
  std::stable_sort(modes.begin(), modes.end(), [](const CameraMode& a, const CameraMode& b) {
    if (a.height != b.height) return a.height > b.height;
    return a.fps > b.fps;
  });
  return modes;
}

std::optional<source::Camera> camera_from_device(const GstStructure* properties, const std::string& display_name,
                                                 const GstCaps* caps, bool have_jpegdec) {
  if (properties == nullptr) return std::nullopt;
  const char* api = gst_structure_get_string(properties, "device.api");
  if (api == nullptr || std::string_view(api) != "v4l2") return std::nullopt;
  const char* path = gst_structure_get_string(properties, "device.path");
  if (path == nullptr) return std::nullopt;
  if (caps == nullptr) return std::nullopt;
  std::vector<CameraMode> modes = modes_from_caps(caps);
  if (!have_jpegdec) std::erase_if(modes, [](const CameraMode& m) { return m.jpeg; });
  if (modes.empty()) return std::nullopt;
  auto chosen =
      std::find_if(modes.begin(), modes.end(), [](const CameraMode& m) { return m.height <= 1080 && m.fps >= 30; });
  CameraMode mode = chosen != modes.end() ? *chosen : modes.front();
  return source::Camera{path, display_name, std::move(modes), mode};
}

std::optional<source::Camera> camera_from_device(GstDevice* device, bool have_jpegdec) {
  GstStructure* properties = gst_device_get_properties(device);
  GstCaps* caps = gst_device_get_caps(device);
  gchar* name = gst_device_get_display_name(device);
  auto camera = camera_from_device(properties, name != nullptr ? name : "", caps, have_jpegdec);
  g_free(name);
  if (caps != nullptr) gst_caps_unref(caps);
  if (properties != nullptr) gst_structure_free(properties);
  return camera;
}

std::vector<CaptureSource> list_cameras() {
  std::vector<CaptureSource> out;
  if (!has_factory("v4l2src")) return out;
  std::error_code ec;
  bool any_video = false;
  for (std::filesystem::directory_iterator it("/dev", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("video")) {
      any_video = true;
      break;
    }
  }
  if (!any_video) return out;
  bool have_jpegdec = has_factory("jpegdec");

  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  if (!gst_device_monitor_start(monitor)) {
    gst_object_unref(monitor);
    return out;
  }
  GList* devices = gst_device_monitor_get_devices(monitor);
  gst_device_monitor_stop(monitor);
  for (GList* l = devices; l != nullptr; l = l->next) {
    if (auto camera = camera_from_device(GST_DEVICE(l->data), have_jpegdec)) out.push_back(std::move(*camera));
  }
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(monitor);
  return out;
}

std::vector<MonitorInfo> monitors_from(const std::optional<std::vector<MonitorEntry>>& monitors) {
  std::vector<MonitorInfo> out;
  if (!monitors) return out;
  for (const MonitorEntry& m : *monitors) {
    if (!m.name || !m.x || !m.y || !m.width || !m.height) continue;
    std::string display = m.display_name.value_or("");
    out.push_back(MonitorInfo{*m.name, blank(display) ? *m.name : display, *m.x, *m.y, *m.width, *m.height,
                              m.primary.value_or(false)});
  }
  return out;
}

std::vector<MonitorInfo> list_monitors() {
  return monitors_from(read_monitors());
}

std::string camera_mode_text(const CameraMode& mode) {
  return fmt::format("{}×{} · {} fps{}", mode.width, mode.height, mode.fps, mode.jpeg ? " (MJPEG)" : "");
}

std::string source_label(const CaptureSource& source) {
  return std::visit(
      overloaded{
          [](const source::Monitor& m) {
            return fmt::format("{}: {} ({}x{})", m.index + 1, m.name, m.width, m.height);
          },
          [](const source::Window& w) { return w.app.empty() ? w.title : fmt::format("{} — {}", w.title, w.app); },
          [](const source::Camera& c) { return fmt::format("{} ({})", c.name, camera_mode_text(c.mode)); },
          [](const source::Portal&) { return std::string("Tela (escolher no sistema)"); },
      },
      source);
}

bool source_available(const CaptureSource& source) {
  return std::visit(overloaded{
                        [](const source::Monitor& m) {
                          auto monitors = read_monitors();
                          return monitors && m.index < monitors->size();
                        },
                        [](const source::Window& w) {
                          auto ids = read_window_ids();
                          return ids && std::find(ids->begin(), ids->end(), w.id) != ids->end();
                        },
                        [](const source::Camera& c) {
                          struct stat st {};
                          return ::stat(c.device.c_str(), &st) == 0;
                        },
                        [](const source::Portal&) { return true; },
                    },
                    source);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> window_size(std::uint64_t id) {
  return read_window_geometry(id);
}

std::optional<std::uint32_t> refresh_from(const std::optional<std::vector<MonitorEntry>>& monitors,
                                          std::optional<std::uint64_t> index) {
  if (!monitors) return std::nullopt;
  if (index) {
    if (*index >= monitors->size()) return std::nullopt;
    return rounded_refresh((*monitors)[*index].refresh);
  }
  std::optional<std::uint32_t> best;
  for (const MonitorEntry& m : *monitors) {
    if (auto hz = rounded_refresh(m.refresh); hz && (!best || *hz > *best)) best = hz;
  }
  return best;
}

std::optional<std::uint32_t> monitor_refresh_known(const CaptureSource& source) {
  const auto* monitor = std::get_if<source::Monitor>(&source);
  if (monitor == nullptr) return std::nullopt;
  return refresh_from(read_monitors(), monitor->index);
}

std::optional<std::uint32_t> max_monitor_refresh() {
  return refresh_from(read_monitors(), std::nullopt);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> capture_source_size(const CaptureSource& source) {
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  return std::visit(overloaded{
                        [](const source::Monitor& m) -> Size {
                          return std::pair{m.width, m.height};
                        },
                        [](const source::Window& w) -> Size { return window_size(w.id); },
                        [](const source::Camera& c) -> Size {
                          return std::pair{c.mode.width, c.mode.height};
                        },
                        [](const source::Portal&) -> Size { return std::nullopt; },
                    },
                    source);
}

}  // namespace zorvane::capture
