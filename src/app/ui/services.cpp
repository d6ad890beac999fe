#include "app/ui/services.hpp"

#include <cstdlib>

#include "app/cli/open_url.hpp"
#include "app/input/session_bridge.hpp"
#include "app/runtime/thread.hpp"

namespace zorvane::ui {

Services default_services() {
  Services s;
  s.tray_new = [](std::function<void()>) -> std::expected<std::unique_ptr<TrayLink>, std::string> {
    return std::unexpected(std::string("bandeja ainda não disponível nesta versão"));
  };
  s.hotkeys_backend_enabled = [] {
    const char* off = std::getenv("ZORVANE_HOTKEYS");
    if (off != nullptr && std::string_view(off) == "off") return false;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    if (off != nullptr && std::string_view(off) == "x11") return true;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland == nullptr || *wayland == '\0';
  };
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
  s.session_spawn = [](session::WakeHook now, session::WakeHook soon) {
    return session::spawn(std::move(now), std::move(soon), input::session_options());
  };
  s.list_monitors = [] { return capture::list_monitors(); };
  s.list_sources = [] { return capture::list_sources(); };
  s.max_monitor_refresh = [] { return capture::max_monitor_refresh(); };
  s.camera_scan = [](runtime::Sender<std::vector<capture::CaptureSource>> result) {
    // Listing the cameras can take seconds. A thread that does not start takes the sender down with it.
    (void)runtime::spawn_detached("camera-scan",
                                  [result = std::move(result)] { (void)result.try_send(capture::list_cameras()); });
  };
  return s;
}

}  // namespace zorvane::ui
