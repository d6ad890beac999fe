#include "app/desktop/commands.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app/cli/command_line.hpp"
#include "app/cli/invite_link.hpp"
#include "app/cli/open_url.hpp"
#include "app/cli/text.hpp"
#include "app/desktop/notify.hpp"
#include "app/desktop/presence.hpp"
#include "app/settings/settings.hpp"
#include "protocol/ascii.hpp"

namespace zorvane::desktop {

void obs_info_report(std::FILE* out, const obs::ObsRoots& roots) {
  auto install = obs::linux::find_install(roots);
  if (!install) {
    fmt::print(out, "{}\n", obs::linux::describe_install(std::nullopt));
  } else {
    std::string command = install->program.string();
    for (const auto& a : install->args)
      command += " " + a;
    fmt::print(out, "OBS: {}\n", obs::install_label(*install));
    fmt::print(out, "comando: {}\n", command);
    fmt::print(out, "configuração: {}\n", install->config_dir.string());
    std::string_view whip = install->webrtc == obs::WebrtcPluginState::Present  ? "sim"
                            : install->webrtc == obs::WebrtcPluginState::Absent ? "não"
                                                                                : "desconhecido";
    fmt::print(out, "WHIP (obs-webrtc): {}\n", whip);
    if (install->webrtc == obs::WebrtcPluginState::Absent) fmt::print(out, "{}\n", obs::webrtc_absent_text(*install));
  }
  fmt::print(out, "rodando: {}\n", obs::linux::running_obs(roots) ? "sim" : "não");
}

void presence_test(std::FILE* out, std::span<const std::string> args, const std::optional<std::string>& runtime_dir) {
  std::uint64_t seconds = 30;
  if (args.size() > 1) seconds = protocol::parse_decimal(args[1]).value_or(30);
  auto since = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  presence::PresenceState state;
  state.transmitting = true;
  state.watchers = 2;
  state.members = 3;
  state.room_url = cli::room_page_url(settings::default_server_url(), "c1");
  state.since = since.count() > 0 ? static_cast<std::uint64_t>(since.count()) : 0;
  auto [first, second] = presence::activity_texts(state);
  fmt::print(out, "aplicativo: {}\n", presence::discord_app_id());
  fmt::print(out, "presença: {} · {} · botão -> {}\n", first, second, *state.room_url);
  fmt::print(out, "mostrando por {} s (Discord precisa estar aberto)…\n", seconds);
  std::fflush(out);
  presence::WorkerOptions options;
  options.runtime_dir = runtime_dir;
  auto sender = presence::spawn(std::move(options));
  (void)sender.try_send(state);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  (void)sender.try_send(std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  fmt::print(out, "presença limpa\n");
}

void run_notify_test(std::FILE* out, const runtime::DesktopEnv& desktop) {
  // On the heap: a temporary of the whole record trips GCC's uninitialised-use warning inside its maps.
  auto defaults = std::make_unique<const settings::Settings>();
  std::string folder(cli::trim_white_space(defaults->clip_dir));
  std::filesystem::path dir = folder.empty() ? ui::default_clip_dir(desktop) : std::filesystem::path(folder);
  std::filesystem::path clip = dir / "exemplo-de-clipe.mp4";
  fmt::print(out, "notificação: Clipe salvo · {}\n", clip.string());
  std::fflush(out);
  notify::linux::clip_saved(clip, desktop.session_bus);
  std::this_thread::sleep_for(std::chrono::seconds(8));
}

}  // namespace zorvane::desktop
