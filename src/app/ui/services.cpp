#include "app/ui/services.hpp"

#include "app/cli/open_url.hpp"
#include "app/desktop/hotkeys.hpp"
#include "app/input/session_bridge.hpp"
#include "app/runtime/thread.hpp"

namespace zorvane::ui {

Services default_services() {
  const auto desktop = runtime::desktop_env_from_environment();
  return default_services(desktop, media::media_switches_from_environment(desktop));
}

Services default_services(const runtime::DesktopEnv& desktop, const media::MediaSwitches& media) {
  Services s;
  s.desktop = desktop;
  s.media = media;
  s.tray_new = [](std::function<void()>) -> std::expected<std::unique_ptr<TrayLink>, std::string> {
    return std::unexpected(std::string("bandeja ainda não disponível nesta versão"));
  };
  s.hotkeys_backend_enabled = [on = hotkeys::backend_enabled(desktop)] { return on; };
  s.hotkeys_start =
      [](runtime::Sender<session::SessionCommand>) -> std::expected<std::unique_ptr<HotkeyLink>, std::string> {
    return std::unexpected(std::string("Atalhos globais indisponíveis neste computador"));
  };
  s.hotkeys_sanitize = [](std::string_view accelerator, std::string_view) { return std::string(accelerator); };
  s.presence_send = [](std::optional<PresenceView>) { return true; };
  s.mark_icon = [] { return std::optional<RgbaImage>(); };
  s.update_spawn = [](std::function<void()>) {
    // Its receiver is dropped at once: every command meets a closed queue.
    auto [commands, receiver] = runtime::bounded<update::UpdateCommand>(4);
    auto [writer, status] = runtime::make_broadcast<update::UpdateStatus>(update::status::Idle{});
    return update::UpdateHandle{std::move(commands), std::move(status)};
  };
  s.can_replace_appimage = [] { return false; };
  s.open_folder = [](const std::filesystem::path& path) { return open_url(path); };
  s.session_spawn = [desktop, media](session::WakeHook now, session::WakeHook soon, bool sixteen_bit_textures) {
    auto options = input::session_options(desktop);
    options.switches.media = media;
    options.switches.media.sixteen_bit_textures = sixteen_bit_textures;
    return session::spawn(std::move(now), std::move(soon), std::move(options));
  };
  s.list_monitors = [] { return capture::list_monitors(); };
  s.list_sources = [media] { return capture::list_sources(media); };
  s.max_monitor_refresh = [] { return capture::max_monitor_refresh(); };
  s.camera_scan = [](runtime::Sender<std::vector<capture::CaptureSource>> result) {
    // Listing the cameras can take seconds. A thread that does not start takes the sender down with it.
    (void)runtime::spawn_detached("camera-scan",
                                  [result = std::move(result)] { (void)result.try_send(capture::list_cameras()); });
  };
  return s;
}

}  // namespace zorvane::ui
