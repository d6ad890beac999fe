#pragma once
// What the window asks of the desktop integration and the self-updater, as function values that start-up
// fills in. The defaults are the stand-ins used until those parts are wired: no tray, no global hotkeys, a
// presence sink that drops everything, an updater that stays idle and takes no command.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/media/capture_source.hpp"
#include "app/media/switches.hpp"
#include "app/runtime/desktop_env.hpp"
#include "app/session/session.hpp"
#include "app/update/update_handle.hpp"

namespace zorvane::ui {

// The tray as the frame loop pumps it.
class TrayLink {
 public:
  virtual ~TrayLink() = default;
  // The last event (0 show, 1 revoke control, 2 quit), 255 without one.
  virtual std::uint8_t poll() = 0;
  virtual bool poll_host() = 0;
};

class HotkeyLink {
 public:
  virtual ~HotkeyLink() = default;
  // Slot 0 clip, 1 panic, 2 monitor; none on success, else the refusal text.
  virtual std::optional<std::string> register_slot(std::uint8_t slot, const std::string& accelerator) = 0;
};

// An RGBA8 image.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// What the presence thread shows (the desktop integration's `PresenceState`).
struct PresenceView {
  std::optional<std::uint64_t> room_start;
  std::optional<std::string> room_page;
  std::optional<std::string> watched;
  std::uint64_t members = 0;
  std::uint64_t watchers = 0;
  bool transmitting = false;
  friend bool operator==(const PresenceView&, const PresenceView&) = default;
};

struct Services {
  // The desktop the window runs on, as read at start.
  runtime::DesktopEnv desktop;
  // The media switches read at start.
  media::MediaSwitches media;
  // `repaint` asks the window for a frame after each menu event.
  std::function<std::expected<std::unique_ptr<TrayLink>, std::string>(std::function<void()> repaint)> tray_new;
  std::function<bool()> hotkeys_backend_enabled;
  std::function<std::expected<std::unique_ptr<HotkeyLink>, std::string>(runtime::Sender<session::SessionCommand>)>
      hotkeys_start;
  std::function<std::string(std::string_view accelerator, std::string_view default_text)> hotkeys_sanitize;
  // The presence thread's send; false once it has ended. Absent clears the activity.
  std::function<bool(std::optional<PresenceView> state)> presence_send;
  // The program's 64 × 64 icon for the brand mark; none without one.
  std::function<std::optional<RgbaImage>()> mark_icon;
  // Starts the "update" thread once; `repaint` asks the window for a frame on each published status.
  std::function<update::UpdateHandle(std::function<void()> repaint)> update_spawn;
  // This process runs from an AppImage whose folder takes a new file.
  std::function<bool()> can_replace_appimage;
  // Hands a folder to the desktop's opener without waiting for it.
  std::function<std::expected<void, std::error_code>(const std::filesystem::path&)> open_folder;
  // Starts the session thread with the two wake-up functions.
  // `sixteen_bit_textures`: the window's GPU holds 16-bit normalised textures (true without a GPU renderer).
  std::function<session::SessionHandle(session::WakeHook repaint_now, session::WakeHook repaint_soon,
                                       bool sixteen_bit_textures)>
      session_spawn;
  // The monitors full screen chooses from; empty when they cannot be listed.
  std::function<std::vector<capture::MonitorInfo>()> list_monitors;
  // The capture sources besides cameras: monitors and windows on X11, or the single portal entry.
  std::function<std::vector<capture::CaptureSource>()> list_sources;
  // The fastest monitor's refresh rate; none when no rate is known.
  std::function<std::optional<std::uint32_t>()> max_monitor_refresh;
  // Starts a camera scan that sends its one list on `result` and ends. A scan that cannot start drops the
  // sender, so the window finds the queue closed.
  std::function<void(runtime::Sender<std::vector<capture::CaptureSource>> result)> camera_scan;
};

// The stand-ins on `desktop`; the window's session and source list obey `media`.
Services default_services(const runtime::DesktopEnv& desktop, const media::MediaSwitches& media);
// The stand-ins on the process's desktop and media switches: the window's default until its owner sets them.
Services default_services();

}  // namespace zorvane::ui
