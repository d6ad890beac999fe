// zorvane-app: prepares the process (logging, panic hook, telemetry, bundle environment, GStreamer, TLS) and
// then runs one sub-command, hands a link to the running instance, or starts the window.
#include <fmt/format.h>
#include <gst/gst.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/cli/command_line.hpp"
#include "app/cli/desktop_entry.hpp"
#include "app/cli/gst_checks.hpp"
#include "app/cli/link_commands.hpp"
#include "app/cli/single_instance.hpp"
#include "app/cli/startup.hpp"
#include "app/desktop/commands.hpp"
#include "app/desktop/notify.hpp"
#include "app/desktop/tray_icon.hpp"
#include "app/diag/latency_trace.hpp"
#include "app/diag/logfile.hpp"
#include "app/diag/telemetry_log.hpp"
#include "app/gamepad/session_options.hpp"
#include "app/headless/headless.hpp"
#include "app/media/decode_catalogue.hpp"
#include "app/media/dry_run_report.hpp"
#include "app/media/switches.hpp"
#include "app/media/x11_errors.hpp"
#include "app/runtime/bundle_env.hpp"
#include "app/runtime/desktop_env.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/switches.hpp"
#include "app/settings/settings.hpp"
#include "app/settings/storage.hpp"
#include "app/ui/app.hpp"
#include "app/ui/desktop_services.hpp"
#include "app/ui/gpu_adapter.hpp"
#include "app/update/update_cli.hpp"
#include "base/overloaded.hpp"
#include "renderer/log.hpp"

namespace {

using namespace zorvane;
using spdlog::level::info;
using spdlog::level::warn;

constexpr std::string_view kTarget = "zorvane_app";

// What the process read from its environment at start, passed to whatever obeys it.
struct StartEnv {
  runtime::DesktopEnv desktop;
  media::MediaSwitches media;
};

// The "--dry-run" sections that the media pipelines answer.
cli::DryRunMedia dry_run_media(const media::MediaSwitches& switches) {
  cli::DryRunMedia media;
  media.sources = [switches](std::FILE* out) { capture::print_dry_run_sources(out, switches); };
  media.encoders = capture::print_dry_run_encoders;
  media.audio_send = capture::print_dry_run_audio_send;
  media.pipeline = [switches](std::FILE* out) { capture::print_dry_run_pipeline(out, switches); };
  media.decoders = [software = switches.software_decoder](std::FILE* out) {
    for (const auto& line : decode::decoder_report_lines(software))
      fmt::print(out, "{}\n", line);
  };
  return media;
}

// app.ron as read once at start: the settings record and the window's storage.
struct StoredStart {
  std::optional<std::filesystem::path> dir;
  std::optional<settings::Settings> settings;
  std::optional<ui::framework::Storage> storage;
};

StoredStart read_stored_start(const runtime::DesktopEnv& desktop) {
  StoredStart out;
  auto dir = settings::storage_dir(desktop);
  out.dir = dir;
  if (!dir) return out;
  const auto file = settings::read_storage_file(*dir);
  out.settings = settings::settings_of(file);
  out.storage = ui::framework::Storage::from_file(*dir, file);
  return out;
}

// The window, until it closes; exit status 1 with "Error: " when it cannot open, like a failing GUI toolkit.
int run_gui(std::shared_ptr<cli::PendingLink> pending, bool updated, StoredStart stored, const StartEnv& env) {
  ui::framework::NativeOptions options;
  if (auto icon = tray::decode_icon(tray::icon_png_256())) {
    options.icon = ui::framework::IconImage{icon->width, icon->height, std::move(icon->rgba)};
  } else {
    runtime::log_event(kTarget, warn, "ícone da janela indisponível", runtime::kv("err", icon.error()));
  }
  const auto& saved = stored.settings;
  const bool vsync = runtime::env_is_exactly("ZORVANE_VSYNC", "1") || (saved && saved->vsync);
  runtime::log_event(kTarget, info, "modo de apresentação", runtime::kv("vsync", vsync));
  const auto hdr = saved ? saved->hdr_output : settings::HdrOutput::Auto;
  runtime::log_event(kTarget, info, "saída HDR (superfície scRGB FP16)",
                     runtime::kv("hdr_output", hdr == settings::HdrOutput::Off ? "Off" : "Auto"),
                     runtime::kv("hdr_displays", 0), runtime::kv("hdr_surface", false));

  auto& create = std::get<renderer::setup::CreateNew>(options.gpu.setup.kind);
  create.adapter_selector = main::choose_gpu_adapter;
  create.device_descriptor = main::gpu_device_descriptor;
  options.gpu.desired_maximum_frame_latency = 1;
  options.storage_dir = stored.dir;
  options.storage = std::move(stored.storage);
  options.gpu.present_mode = vsync ? renderer::PresentMode::AutoVsync : renderer::PresentMode::AutoNoVsync;
  renderer::set_logger_factory([](std::string_view target) { return runtime::logger(target); });

  auto result = ui::framework::run_native(std::move(options), [&](ui::framework::CreationContext& creation) {
    ui::AppOptions app;
    app.pending = pending;
    app.updated = updated;
    app.vsync = vsync;
    app.services = ui::desktop_services(env.desktop, env.media);
    return std::make_unique<ui::App>(creation, std::move(app));
  });
  if (!result) {
    fmt::print(stderr, "Error: {}\n", result.error());
    return 1;
  }
  return 0;
}

// The headless drivers' session: the desktop's input injection and cursor reader, and clip notifications.
session::SessionOptions headless_options(const StartEnv& env) {
  auto options = gamepad::session_options(env.desktop);
  options.switches.media = env.media;
  options.clip_notifier = notify::linux::clip_notifier(env.desktop.session_bus);
  return options;
}

// The sub-command's exit status, or none when the first argument selects no sub-command.
std::optional<int> dispatch(const std::vector<std::string>& args, const StartEnv& env) {
  if (args.empty()) return std::nullopt;
  const std::string& first = args[0];
  std::span<const std::string> rest = std::span(args).subspan(1);
  if (first == "--watch") {
    headless::watch_probe(cli::parse_watch_args(rest), headless_options(env));
  } else if (first == "--publish") {
    auto parsed = cli::parse_publish_args(rest);
    if (!parsed) {
      fmt::print(stderr, "{}", parsed.error());
    } else {
      headless::publish_probe(*parsed, headless_options(env));
    }
  } else if (first == "--dry-run") {
    cli::dry_run_report(stdout, dry_run_media(env.media));
  } else if (first == "--version") {
    cli::print_version(stdout);
  } else if (first == "--obs-info") {
    obs::ObsRoots roots;
    roots.desktop = env.desktop;
    desktop::obs_info_report(stdout, roots);
  } else if (first == "--check-link") {
    cli::check_link_report(env.desktop);
  } else if (first == "--presence-test") {
    desktop::presence_test(stdout, args, env.desktop.runtime_dir);
  } else if (first == "--notify-test") {
    desktop::run_notify_test(stdout, env.desktop);
  } else if (first == "--register-link") {
    cli::run_link_registration_command(true, env.desktop);
  } else if (first == "--unregister-link") {
    cli::run_link_registration_command(false, env.desktop);
  } else if (first == "--update") {
    update::run_update_command(true, env.desktop);
  } else if (first == "--check-update") {
    update::run_update_command(false, env.desktop);
  } else {
    return std::nullopt;
  }
  return 0;
}

int gui_path(const std::vector<std::string>& args, bool updated, const StartEnv& env) {
  auto stored = read_stored_start(env.desktop);
  const auto& saved = stored.settings;
  if (!saved || saved->open_links_in_app) {
    if (auto exe = cli::registration_executable(env.desktop.appimage);
        exe && !cli::url_scheme_is_registered(*exe, env.desktop)) {
      if (auto installed = cli::desktop_entry_install(*exe, env.desktop); !installed) {
        runtime::log_event(kTarget, warn, "registro do esquema zorvane://",
                           runtime::kv("err", fmt::format("{}", installed.error())));
      }
    }
  }

  std::optional<std::string> link;
  if (!args.empty() && args[0].starts_with("zorvane://")) link = args[0];

  auto pending = std::make_shared<cli::PendingLink>();
  std::optional<std::thread> listener;
  auto outcome = cli::single_instance(link, pending, env.desktop.runtime_dir);
  if (!outcome && outcome.error().kind == cli::InstanceError::Kind::LinkTooLong) {
    // The app is open, but the link cannot reach it; a second window would not be the one the user has.
    runtime::log_event(kTarget, warn, "link não entregue ao app aberto",
                       runtime::kv("err", fmt::format("{}", outcome.error())));
    fmt::print(stderr, "Error: {}\n", outcome.error());
    return 1;
  }
  if (!outcome) {
    runtime::log_event(kTarget, warn, "instância única indisponível: seguindo sem ela",
                       runtime::kv("err", fmt::format("{}", outcome.error())));
  } else {
    const bool forwarded = std::visit(overloaded{
                                          [&](cli::Listening& l) {
                                            listener = std::move(l.thread);
                                            return false;
                                          },
                                          [](cli::Forwarded&) { return true; },
                                      },
                                      *outcome);
    if (forwarded) {
      runtime::log_event(kTarget, info, "app já aberto: link ou pedido para mostrar a janela entregue a ele");
      return 0;
    }
  }
  if (link) ui::store_pending_link(*pending, *link);

  int status = run_gui(pending, updated, std::move(stored), env);
  if (listener) listener->detach();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  latency_trace::init_from_env();
  std::optional<logfile::LogFile> log_file;
  if (!cli::skips_log_file(args)) log_file = logfile::open_log_file();
  runtime::init_logging(log_file ? std::move(log_file->file) : runtime::UniqueFd());
  logfile::install_panic_hook();
  telemetry_log::start();
  // Before SDL, GStreamer or any capture opens a display: SDL chains to the handler it finds.
  capture::install_x11_error_handler();

  if (runtime::env_is_exactly("ZORVANE_TRACE_LATENCY", "1")) {
    runtime::log_event(kTarget, info, "medição de latência ligada; passo mínimo do relógio de parede",
                       runtime::kv("min_step_us", cli::min_wall_clock_step_us()));
  }
  if (log_file) {
    runtime::log_event(kTarget, info, "zorvane-app iniciado", runtime::kv("version", cli::kAppVersion),
                       runtime::kv("log", log_file->path), runtime::kv("args", cli::args_for_log(args)));
  }

  bool updated = false;
  if (!args.empty() && args[0] == "--updated") {
    runtime::log_event(kTarget, info, "reaberto pelo instalador depois da atualização");
    args.erase(args.begin());
    updated = true;
  }

  if (auto dir = runtime::gst_env_for_appimage()) {
    runtime::log_event(kTarget, info, "plugins do pacote portátil", runtime::kv("dir", *dir));
  }

  GError* gst_error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &gst_error)) {
    fmt::print(stderr, "Error: {}\n", gst_error != nullptr ? gst_error->message : "GStreamer");
    if (gst_error != nullptr) g_error_free(gst_error);
    return 1;
  }

  if (!cli::install_tls_provider()) runtime::log_event(kTarget, warn, "provedor TLS já instalado");

  StartEnv env;
  env.desktop = runtime::desktop_env_from_environment();
  env.media = media::media_switches_from_environment(env.desktop);
  if (auto status = dispatch(args, env)) return *status;
  return gui_path(args, updated, env);
}
