#pragma once
// The user's preferences: the `Settings` record, its nested records and enums, and their defaults.
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "app/settings/camera_mode.hpp"

namespace zorvane::audio_mixer {

enum class MixerMode : std::uint8_t { Source, Applications };

// One audio application known to the mixer.
struct Application {
  std::string name;
  bool selected = false;
  std::uint8_t volume = 100;
  bool muted = false;
  bool operator==(const Application&) const = default;
};

// The audio mixer configuration of a transmission.
struct Config {
  bool muted = false;
  MixerMode mode = MixerMode::Source;
  std::uint8_t volume = 100;
  // Ordered by key, byte by byte.
  std::map<std::string, Application> applications;

  // Lowers the output volume and every application's volume to at most 100.
  void clamp_volumes();
  bool operator==(const Config&) const = default;
};

}  // namespace zorvane::audio_mixer

namespace zorvane::settings {

enum class ThemeMode : std::uint8_t { Dark, Light, System };
enum class HostCursor : std::uint8_t { Auto, Always, Hidden };
enum class Overlay : std::uint8_t { Off, Compact, Detailed };
enum class Corner : std::uint8_t { TopRight, TopLeft, BottomRight, BottomLeft };
enum class HdrOutput : std::uint8_t { Auto, Off };
enum class VideoCodec : std::uint8_t { H264, H265, Vp9, Av1, Vp8 };
enum class PresetMode : std::uint8_t { Share, RemoteControl };
enum class ColorPolicy : std::uint8_t { Sdr, PreserveHdr };
enum class CameraCorner : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };
enum class OverlaySize : std::uint8_t { Small, Medium, Large };

// The monitor that full screen uses.
namespace fullscreen {
struct Primary {
  bool operator==(const Primary&) const = default;
};
struct Window {
  bool operator==(const Window&) const = default;
};
// A monitor picked in the preferences, as the monitor list gave it, with its size when it was chosen.
struct Chosen {
  std::string device;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Chosen&) const = default;
};
}  // namespace fullscreen
using FullscreenMonitor = std::variant<fullscreen::Primary, fullscreen::Window, fullscreen::Chosen>;

// The transmit form's choices.
struct Preset {
  audio_mixer::Config mixer;
  VideoCodec codec = VideoCodec::H264;
  std::uint32_t fps = 30;
  std::uint32_t kbps = 6000;
  std::optional<std::uint32_t> height;
  bool audio = true;
  std::uint32_t audio_kbps = 96;
  bool layers = true;
  PresetMode mode = PresetMode::Share;
  ColorPolicy color = ColorPolicy::Sdr;
  bool operator==(const Preset&) const = default;
};

// A camera composited into a corner of the transmitted picture.
struct CameraOverlay {
  std::string path;
  std::string name;
  CameraMode mode;
  CameraCorner corner = CameraCorner::TopLeft;
  OverlaySize size = OverlaySize::Small;
  bool operator==(const CameraOverlay&) const = default;
};

// The signalling server a build targets, set when the program is configured.
std::string default_server_url();
std::string default_room();

// Every preference, each member initialised to its default; a default-constructed record is the default record.
struct Settings {
  std::string url = default_server_url();
  std::string room = default_room();
  Preset preset;
  std::optional<std::string> source_label;
  std::string nickname;
  ThemeMode theme = ThemeMode::Dark;
  std::uint32_t ui_scale = 100;
  bool open_links_in_app = true;
  bool start_minimized = false;
  bool close_to_tray = true;
  bool tray_stop_watching = false;
  bool show_cursor = true;
  std::optional<CameraOverlay> camera_overlay;
  std::uint32_t clip_seconds = 30;
  std::string clip_dir;
  std::string clip_hotkey_own = "Ctrl+Alt+Shift+F10";
  std::string panic_hotkey = "Ctrl+Alt+Shift+F12";
  std::string monitor_hotkey = "Ctrl+Alt+Shift+F7";
  bool trace_latency = false;
  bool vsync = false;
  bool check_updates = true;
  bool discord_presence = true;
  bool show_sidebar = true;
  bool compact_mode = false;
  bool experimental_120fps = false;
  bool low_latency_watch = false;
  bool auto_fullscreen_on_control = true;
  bool capture_on_fullscreen = true;
  float control_button_x = 120.0f;
  HostCursor host_cursor = HostCursor::Auto;
  Overlay stats_overlay = Overlay::Off;
  Corner stats_corner = Corner::TopRight;
  FullscreenMonitor fullscreen_monitor = fullscreen::Primary{};
  bool send_gamepad = true;
  bool p2p_direct = true;
  std::string device_id;
  HdrOutput hdr_output = HdrOutput::Auto;

  // The join form's access token: kept in memory only, never written and never read back.
  std::string token;

  bool operator==(const Settings&) const = default;
};

// An independent copy of a preset (its applications map included).
Preset clone_transmit_preset(const Preset& preset);
std::optional<CameraOverlay> clone_camera_overlay_option(const std::optional<CameraOverlay>& overlay);

// 8 to 64 characters, each an ASCII letter, digit or "-".
bool is_valid_device_id(std::string_view id);
// 32 lower-case hexadecimal digits from the kernel's random source.
std::string new_device_id();
// Replaces an invalid `device_id` by a new one; a valid one stays.
void repair_device_id(Settings& settings);

// The printed form masks the access token.
std::ostream& operator<<(std::ostream& os, const Settings& settings);

}  // namespace zorvane::settings

template <>
struct fmt::formatter<zorvane::settings::Settings> : fmt::formatter<std::string_view> {
  format_context::iterator format(const zorvane::settings::Settings& s, format_context& ctx) const;
};
