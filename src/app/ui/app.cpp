#include "app/ui/app.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <thread>

#include "app/audio_mixer/prerequisites.hpp"
#include "app/cli/desktop_entry.hpp"
#include "app/cli/open_url.hpp"
#include "app/desktop/notify.hpp"
#include "app/diag/latency_trace.hpp"
#include "app/input/grab.hpp"
#include "app/input/own_window.hpp"
#include "app/media/decode_catalogue.hpp"
#include "app/media/encoders.hpp"
#include "app/media/local_preview.hpp"
#include "app/runtime/logging.hpp"
#include "app/settings/storage.hpp"
#include "app/ui/framework/textures.hpp"
#include "app/ui/mixer/window.hpp"
#include "app/ui/room/sidebar.hpp"
#include "app/ui/start_up.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/visuals.hpp"
#include "protocol/ids.hpp"
#include "renderer/gpu.hpp"

namespace zorvane::ui {

namespace {

constexpr std::string_view kTarget = "zorvane_app::ui";
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;

constexpr std::array<const char*, 3> kHotkeyDefaults = {"Ctrl+Alt+Shift+F10", "Ctrl+Alt+Shift+F12",
                                                        "Ctrl+Alt+Shift+F7"};
constexpr std::string_view kWaylandHotkeys =
    "Atalhos globais indisponíveis no Wayland: use uma sessão X11 ou os botões do app.";

std::string trimmed(std::string_view text) {
  const auto* ws = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(ws);
  return std::string(text.substr(first, last - first + 1));
}

std::string& hotkey_setting(settings::Settings& s, std::size_t slot) {
  return slot == 0 ? s.clip_hotkey_own : slot == 1 ? s.panic_hotkey : s.monitor_hotkey;
}

}  // namespace

void apply_ui_scale(framework::Context& ctx, std::uint32_t percent) {
  const float zoom = static_cast<float>(std::clamp<std::uint32_t>(percent, 50, 200)) / 100.0f;
  if (std::fabs(zoom - ctx.zoom_factor) > 0.001f) {
    ctx.zoom_factor = zoom;
    ctx.repaint->request();
  }
}

namespace {
// The session thread, with the two wake-ups of the window and whether its GPU takes 16-bit pictures.
session::SessionHandle spawn_session(const AppOptions& options, framework::CreationContext& creation) {
  auto repaint = creation.ctx.repaint;
  session::WakeHook now_hook = [repaint] { repaint->request(); };
  session::WakeHook soon_hook = [repaint] { repaint->request_after(std::chrono::milliseconds(1)); };
  const bool sixteen_bit =
      !creation.render_state || creation.render_state->device->features().texture_format_16bit_norm;
  return options.services.session_spawn(now_hook, soon_hook, sixteen_bit);
}
}  // namespace

App::App(framework::CreationContext& creation, AppOptions options)
    : mixer_window(std::make_unique<mixer::MixerWindow>()),
      start_preview([](const std::string& device, const settings::CameraMode& mode) {
        return local_preview::start(device, mode);
      }),
      ctx_(creation.ctx),
      options_(std::move(options)),
      session_(spawn_session(options_, creation)),
      // 10. The update worker, once per process.
      update_(options_.services.update_spawn([repaint = creation.ctx.repaint] { repaint->request(); })) {
  if (!options_.exit_process) {
    options_.exit_process = [] {
      spdlog::default_logger()->flush();
      // Other threads still run: no static destructors under them.
      std::_Exit(0);
    };
  }
  can_inject = [desktop = options_.services.desktop] { return room::injection_available(desktop); };
  obs_hooks = transmit::desktop_obs_hooks(options_.services.desktop);
  mixer_available = audio_mixer::runtime::mixer_available();
  notify_control_request = [bus = options_.services.desktop.session_bus](std::string name, bool play) {
    notify::linux::control_request(std::move(name), play, bus);
  };
  // 1. The GPU frame path, decided once.
  decode::interop::GpuRendererInfo gpu;
  if (creation.render_state) {
    gpu.backend = std::string(renderer::backend_name(creation.render_state->adapter.info().backend));
    gpu.sixteen_bit_textures = creation.render_state->device->features().texture_format_16bit_norm;
  }
  (void)decode::interop::gpu_frames_enabled(creation.render_state ? &gpu : nullptr, options_.services.media.gpu_frames);

  // 2. A link stored from now on wakes the window.
  auto repaint = ctx_.repaint;
  if (options_.pending) options_.pending->set_context([repaint] { repaint->request(); });

  // 3–5. Settings, device id, latency trace.
  std::optional<settings::Settings> stored;
  if (creation.storage != nullptr) stored = framework::settings_get_value(*creation.storage, settings::kSettingsKey);
  if (stored) settings = std::move(*stored);
  // Before the first frame, which may already send the Join of a link.
  session::set_p2p_direct(session_, settings.p2p_direct);
  settings::repair_device_id(settings);
  latency_trace::set_enabled(settings.trace_latency);

  // 6–7. Encoders, probed when ZORVANE_PROBE is set (to anything, empty included).
  static constexpr std::array kCodecs = {settings::VideoCodec::H264, settings::VideoCodec::H265,
                                         settings::VideoCodec::Vp9, settings::VideoCodec::Av1,
                                         settings::VideoCodec::Vp8};
  encoders = capture::available_encoders(kCodecs);
  if (encoder_probe_requested()) capture::retain_working_encoders(encoders);
  for (const auto& [codec, candidate] : encoders) {
    if (capture::encoder_accepts_p010(candidate.element)) ten_bit_encoders.insert(candidate.element);
  }
  audio_send_available = capture::audio_send_available();

  // 8. Fonts and visuals; the System theme follows the desktop's colour scheme.
  system_theme_ = theme::SystemTheme::start([repaint] { repaint->request(); }, options_.services.desktop.session_bus);
  theme::font_families_setup(ctx_, options_.services.desktop);
  theme::visuals_setup(ctx_, settings.theme);
  applied_theme_ = settings.theme;

  // 9. The session thread was started with the record.

  // 11–12. The window surface.
  if (creation.render_state) {
    render_state_ = creation.render_state;
    stream_videos.attach(*creation.render_state);
    hdr_surface = creation.render_state->target_format == renderer::TextureFormat::Rgba16Float;
    runtime::log_event(kTarget, info, "superfície da janela",
                       runtime::kv("format", renderer::format_name(creation.render_state->target_format)),
                       runtime::kv("hdr_surface", hdr_surface));
  } else {
    runtime::log_event(kTarget, info, "superfície da janela", runtime::kv("format", "none"),
                       runtime::kv("hdr_surface", false));
    runtime::log_event(kTarget, err, "sem renderizador de GPU: vídeos assistidos não serão mostrados");
  }

  // 13. The interface's cadence: the fastest monitor's frame interval.
  {
    const auto hz = options_.services.max_monitor_refresh();
    watchdog_.interval = frame_interval(hz);
    watchdog_.vsync = options_.vsync;
    runtime::log_event(
        kTarget, info, "cadência da interface", runtime::kv("vsync", options_.vsync),
        runtime::kv("hz", hz ? fmt::format("{}", *hz) : std::string("none")),
        runtime::kv("periodo_ms", std::chrono::duration<double, std::milli>(watchdog_.interval).count()));
  }

  // 15. The brand mark.
  if (auto icon = options_.services.mark_icon()) {
    mark_ = ctx_.textures.load("mark", framework::premultiplied_image(icon->width, icon->height, icon->rgba),
                               renderer::TextureOptions{});
  }

  // 16. The tray.
  if (auto tray = options_.services.tray_new([repaint = ctx_.repaint] { repaint->request(); })) {
    tray_ = std::move(*tray);
  } else {
    runtime::log_event(kTarget, warn, "sem ícone na bandeja", runtime::kv("err", tray.error()));
  }

  // 19. Hotkeys away from the console switches.
  for (std::size_t slot = 0; slot < 3; ++slot) {
    auto& value = hotkey_setting(settings, slot);
    value = options_.services.hotkeys_sanitize(value, kHotkeyDefaults[slot]);
    hotkey_entries[slot] = value;
  }

  // 20. Global hotkeys.
  if (options_.services.hotkeys_backend_enabled()) {
    if (auto manager = options_.services.hotkeys_start(session_.commands)) {
      hotkeys_ = std::move(*manager);
      for (std::uint8_t slot = 0; slot < 3; ++slot) {
        if (auto refused = hotkeys_->register_slot(slot, hotkey_setting(settings, slot))) {
          push_toast(*refused, ToastKind::Error);
        }
      }
    } else {
      push_toast(manager.error(), ToastKind::Error);
    }
  } else {
    runtime::log_event(kTarget, info, "atalhos globais desligados nesta sessão (Wayland ou sem DISPLAY)");
    for (auto& status : hotkey_status)
      status = std::string(kWaylandHotkeys);
  }

  // 21. Clip options.
  send_clip_options();

  // 22. The link handler follows this executable.
  if (settings.open_links_in_app) {
    if (auto exe = cli::registration_executable(desktop().appimage);
        exe && !cli::url_scheme_is_registered(*exe, desktop())) {
      if (auto installed = cli::desktop_entry_install(*exe, desktop()); !installed) {
        runtime::log_event(kTarget, warn, "registro do esquema zorvane://",
                           runtime::kv("err", fmt::format("{}", installed.error())));
      }
    }
  }

  // 23. The preset's codec among the available encoders.
  fix_preset_codec(settings.preset, encoders);

  // 24. The capture sources, which starts the first camera scan.
  refresh_capture_sources();
}

App::~App() {
  // The mixer's scan and preview stop before the session and the desktop links go.
  *mixer_window = mixer::MixerWindow{};
}

namespace {
bool is_camera(const capture::CaptureSource& source) {
  return std::holds_alternative<capture::source::Camera>(source);
}
}  // namespace

void App::reselect_source() {
  auto choice = choose_transmit_source(capture_sources, settings.source_label);
  selected_source = std::move(choice.source);
  if (choice.kind) source_kind = *choice.kind;
}

void App::refresh_capture_sources() {
  std::vector<capture::CaptureSource> cameras;
  std::copy_if(capture_sources.begin(), capture_sources.end(), std::back_inserter(cameras), is_camera);
  capture_sources = options_.services.list_sources();
  watchdog_.interval = frame_interval(options_.services.max_monitor_refresh());
  // The cameras stay listed until the next scan's list replaces them.
  for (auto& camera : cameras)
    capture_sources.push_back(std::move(camera));
  if (!camera_scan) {
    auto [result, receiver] = runtime::bounded<std::vector<capture::CaptureSource>>(1);
    camera_scan.emplace(std::move(receiver));
    options_.services.camera_scan(std::move(result));
  }
  reselect_source();
}

void App::camera_list(framework::Context& ctx) {
  if (!camera_scan) return;
  auto cameras = camera_scan->try_receive();
  if (!cameras) {
    if (cameras.error() == runtime::ReceiveFailure::Empty) {
      // Picks the list up soon after it lands, without other activity.
      ctx.repaint->request_after(std::chrono::milliseconds(100));
    } else {
      camera_scan.reset();
    }
    return;
  }
  camera_scan.reset();
  std::erase_if(capture_sources, is_camera);
  for (auto& camera : *cameras) {
    if (is_camera(camera)) capture_sources.push_back(std::move(camera));
  }
  const auto* chosen = selected_source ? std::get_if<capture::source::Camera>(&*selected_source) : nullptr;
  if (chosen == nullptr) return;
  const bool still_listed = std::any_of(capture_sources.begin(), capture_sources.end(), [&](const auto& source) {
    const auto* camera = std::get_if<capture::source::Camera>(&source);
    return camera != nullptr && camera->device == chosen->device;
  });
  if (!still_listed) reselect_source();
}

std::optional<renderer::TextureId> App::paint_stream_video(std::uint64_t member, const decode::FrameSlot& slot,
                                                           const std::atomic<std::uint64_t>& counter,
                                                           latency_trace::ViewerLatencyTrace* trace,
                                                           const renderer::VideoColorRequest& request) {
  return stream_videos.paint(VideoKey::stream(member), slot, counter, trace, request);
}

std::optional<renderer::TextureId> App::paint_preview_video(const decode::FrameSlot& slot,
                                                            const std::atomic<std::uint64_t>& counter) {
  return stream_videos.paint(VideoKey::local(slot), slot, counter, nullptr, renderer::VideoColorRequest{});
}

namespace {
// The received colour, the announced one standing in while the decoder says nothing. The session keeps no route
// flag of its own: the direct route is ready whenever the window draws on an HDR display (`uses_hdr_path` also
// wants a 16-bit PQ or HLG picture).
StreamColor color_of(const session::MemberView& view, bool on_hdr_display) {
  return StreamColor{view.color, view.announced_color, on_hdr_display};
}
}  // namespace

std::optional<ImTextureID> App::remote_cursor_texture(framework::Context& ctx, std::uint64_t member,
                                                      const protocol::control::CursorShape& shape) {
  return remote_cursors.texture(ctx, member, shape);
}

bool App::stream_uses_hdr_path(const session::MemberView& view) const {
  return stream_videos.uses_hdr_path(view.member, color_of(view, window_on_hdr_display), window_on_hdr_display);
}

renderer::VideoColorRequest App::stream_request(const session::MemberView& view) const {
  return stream_color_request(color_of(view, window_on_hdr_display), window_on_hdr_display);
}

void App::push_toast(std::string text, ToastKind kind) {
  toasts.push_back(Toast{std::move(text), now(), kind});
}

bool App::send_session_command(session::SessionCommand command) {
  return session::send_command(session_, std::move(command));
}

void App::join_room() {
  session::command::Join join;
  join.server = trimmed(settings.url);
  join.room = trimmed(settings.room);
  const std::string token = trimmed(settings.token);
  if (!token.empty()) join.token = token;
  const std::string name = trimmed(settings.nickname);
  if (!name.empty() && (!join.token || protocol::has_s1_prefix(*join.token))) join.name = name;
  join.device = settings.device_id;
  send_session_command(std::move(join));
}

std::filesystem::path clip_dir(const settings::Settings& s, const runtime::DesktopEnv& desktop) {
  const auto dir = trimmed(s.clip_dir);
  return dir.empty() ? default_clip_dir(desktop) : std::filesystem::path(dir);
}

void App::send_clip_options() {
  send_session_command(session::command::SetClipOptions{clip_dir(settings, desktop()).string(), settings.clip_seconds});
}

void App::save(framework::Storage& storage) {
  framework::settings_set_value(storage, settings::kSettingsKey, settings);
}

void App::window_event(const SDL_Event& event) {
  input::note_own_window_event(event);
}

namespace {
class X11GuestGrab final : public framework::GuestGrab {
 public:
  explicit X11GuestGrab(std::unique_ptr<input::grab::GuestGrab> grab) : grab_(std::move(grab)) {}
  void set_active(bool on, bool relative) override { input::grab::set_active(*grab_, on, relative); }

 private:
  std::unique_ptr<input::grab::GuestGrab> grab_;
};
}  // namespace

std::unique_ptr<framework::GuestGrab> App::guest_grab(SDL_Window* window) {
  auto grab = input::grab::setup(window);
  if (!grab) return nullptr;
  return std::make_unique<X11GuestGrab>(std::move(grab));
}

void App::on_exit() {
  if (exited_) return;
  exited_ = true;
  auto dir = options_.storage_dir ? options_.storage_dir : settings::storage_dir(options_.services.desktop);
  if (dir) settings::save_settings_file(*dir, settings);
  (void)options_.services.presence_send(std::nullopt);
  if (send_session_command_quiet(session::command::Leave{})) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

void App::request_update_check() {
  last_update_check = now();
  update_check_requested = true;
  if (!update_.commands.try_send(update::UpdateCommand::Check)) {
    runtime::log_event(kTarget, warn, "verificação de atualização ocupada");
  }
}

void App::request_update_install() {
  if (!update_.commands.try_send(update::UpdateCommand::Install)) {
    push_toast("atualização ocupada, tente de novo", ToastKind::Error);
  }
}

void App::request_update_restart() {
  if (!update_.commands.try_send(update::UpdateCommand::Restart)) {
    push_toast("atualização ocupada, tente de novo", ToastKind::Error);
  }
}

bool App::send_session_command_quiet(session::SessionCommand command) {
  return session_.commands.try_send(std::move(command)).has_value();
}

}  // namespace zorvane::ui
