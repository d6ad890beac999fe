#include "app/ui/desktop_services.hpp"

#include <optional>
#include <utility>

#include "app/desktop/hotkeys.hpp"
#include "app/desktop/notify.hpp"
#include "app/desktop/presence.hpp"
#include "app/desktop/tray.hpp"
#include "app/desktop/tray_icon.hpp"
#include "app/gamepad/session_options.hpp"
#include "app/update/install.hpp"
#include "app/update/worker.hpp"

namespace zorvane::ui {

namespace {

class DesktopTray final : public TrayLink {
 public:
  explicit DesktopTray(tray::Tray tray) : tray_(std::move(tray)) {}
  std::uint8_t poll() override { return tray_.poll(); }
  bool poll_host() override { return tray_.poll_host(); }

 private:
  tray::Tray tray_;
};

class DesktopHotkeys final : public HotkeyLink {
 public:
  explicit DesktopHotkeys(hotkeys::Hotkeys hotkeys) : hotkeys_(std::move(hotkeys)) {}
  std::optional<std::string> register_slot(std::uint8_t slot, const std::string& accelerator) override {
    auto done = hotkeys_.register_hotkey(slot, accelerator);
    if (done) return std::nullopt;
    return done.error();
  }

 private:
  hotkeys::Hotkeys hotkeys_;
};

presence::PresenceState presence_state(const PresenceView& view) {
  presence::PresenceState state;
  state.since = view.room_start;
  state.room_url = view.room_page;
  state.watching = view.watched;
  state.members = view.members;
  state.watchers = view.watchers;
  state.transmitting = view.transmitting;
  return state;
}

}  // namespace

Services desktop_services(const runtime::DesktopEnv& desktop, const media::MediaSwitches& media) {
  Services s = default_services(desktop, media);
  s.tray_new = [desktop](std::function<void()> repaint) -> std::expected<std::unique_ptr<TrayLink>, std::string> {
    tray::TrayOptions options;
    options.desktop = desktop;
    auto made = tray::Tray::create(std::move(repaint), std::move(options));
    if (!made) return std::unexpected(made.error());
    return std::make_unique<DesktopTray>(std::move(*made));
  };
  s.session_spawn = [desktop, media](session::WakeHook now, session::WakeHook soon, bool sixteen_bit_textures) {
    auto options = gamepad::session_options(desktop);
    options.switches.media = media;
    options.switches.media.sixteen_bit_textures = sixteen_bit_textures;
    options.clip_notifier = notify::linux::clip_notifier(desktop.session_bus);
    return session::spawn(std::move(now), std::move(soon), std::move(options));
  };
  s.hotkeys_backend_enabled = [on = hotkeys::backend_enabled(desktop)] { return on; };
  s.hotkeys_start =
      [](runtime::Sender<session::SessionCommand> commands) -> std::expected<std::unique_ptr<HotkeyLink>, std::string> {
    auto started = hotkeys::Hotkeys::start(std::move(commands));
    if (!started) return std::unexpected(started.error());
    return std::make_unique<DesktopHotkeys>(std::move(*started));
  };
  s.hotkeys_sanitize = [](std::string_view accelerator, std::string_view default_text) {
    return hotkeys::sanitize(accelerator, default_text);
  };
  // The thread starts with the first state, so a window that never sends one starts none. A full queue answers
  // false, so the frame loop offers the same state again next frame.
  s.presence_send = [sender = std::optional<runtime::Sender<presence::PresenceUpdate>>(),
                     runtime_dir = desktop.runtime_dir](std::optional<PresenceView> view) mutable {
    if (!sender) {
      presence::WorkerOptions options;
      options.runtime_dir = runtime_dir;
      sender = presence::spawn(std::move(options));
    }
    presence::PresenceUpdate update;
    if (view) update = presence_state(*view);
    return sender->try_send(std::move(update)).has_value();
  };
  s.mark_icon = []() -> std::optional<RgbaImage> {
    auto icon = tray::decode_icon(tray::icon_png_64());
    if (!icon) return std::nullopt;
    return RgbaImage{icon->width, icon->height, std::move(icon->rgba)};
  };
  s.update_spawn = [desktop](std::function<void()> repaint) {
    update::WorkerOptions options;
    options.desktop = desktop;
    return update::spawn_worker(std::move(repaint), std::move(options));
  };
  // Asked every frame; the probe writes a file beside the AppImage, so it runs once.
  s.can_replace_appimage = [appimage = desktop.appimage, answer = std::optional<bool>()]() mutable {
    if (!answer) answer = update::can_replace_appimage(appimage);
    return *answer;
  };
  return s;
}

}  // namespace zorvane::ui
