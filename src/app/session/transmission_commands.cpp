#include "app/session/transmission_commands.hpp"

#include <algorithm>

#include "app/media/gst_ref.hpp"
#include "app/media/pipeline.hpp"
#include "app/media/x11_desktop.hpp"
#include "app/session/live_change.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/transmission.hpp"

namespace zorvane::session {
namespace {

constexpr auto kRestartWindow = std::chrono::seconds(60);
constexpr std::size_t kRestartsPerWindow = 3;

}  // namespace

std::optional<capture::source::Monitor> next_monitor(const std::vector<capture::CaptureSource>& sources,
                                                     const capture::source::Monitor& current, std::int8_t step) {
  std::vector<capture::source::Monitor> monitors;
  for (const auto& source : sources) {
    if (const auto* m = std::get_if<capture::source::Monitor>(&source)) monitors.push_back(*m);
  }
  if (monitors.size() < 2) return std::nullopt;
  const auto n = static_cast<std::int64_t>(monitors.size());
  const auto found = std::find_if(monitors.begin(), monitors.end(),
                                  [&](const capture::source::Monitor& m) { return m.name == current.name; });
  const std::int64_t i = found == monitors.end() ? 0 : found - monitors.begin();
  const std::int64_t next = ((i + step) % n + n) % n;
  return monitors[static_cast<std::size_t>(next)];
}

std::vector<capture::CaptureSource> monitor_sources(const media::MediaSwitches& switches) {
  if (switches.portal_capture) return {};
  return capture::sources_from(capture::read_monitors(), std::nullopt);
}

void switch_monitor(SessionContext& ctx, std::int8_t step) {
  if (!ctx.live) return push_notice(ctx.state, "trocar de monitor: não estou transmitindo");
  auto& live = *ctx.live;
  if (live.pending) return push_notice(ctx.state, "trocar de monitor: uma alteração está em andamento");
  const auto* current = std::get_if<capture::source::Monitor>(&live.description.source);
  if (current == nullptr) return push_notice(ctx.state, "trocar de monitor: a fonte atual não é um monitor");
  auto next = next_monitor(monitor_sources(ctx.options.switches.media), *current, step);
  if (!next) return push_notice(ctx.state, "trocar de monitor: só há um monitor");
  capture::CaptureSource source{*next};
  push_notice(ctx.state, fmt::format("trocando para o monitor {}", capture::source_label(source)));
  live::apply_own_change(ctx, std::move(source), live.pointer);
}

asio::awaitable<std::expected<void, SessionError>> restart_capture(SessionContext& ctx, std::string reason,
                                                                   bool requested_by_user) {
  using Result = std::expected<void, SessionError>;
  if (!ctx.live || ctx.live->pending) co_return Result{};
  auto& live = *ctx.live;
  const auto now = ctx.clock.now();
  std::erase_if(live.restart_times, [&](MonoTime at) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - at) >= kRestartWindow;
  });
  if (!requested_by_user) {
    if (live.restart_times.size() >= kRestartsPerWindow) {
      push_notice(ctx.state, "captura falhou repetidamente; transmissão encerrada");
      co_await stop_live(ctx, true);
      co_return Result{};
    }
    live.restart_times.push_back(now);
  }
  push_notice(ctx.state, fmt::format("preparando reinício de captura ({})", reason));
  live::apply_own_change(ctx, live.description.source, live.pointer);
  co_return Result{};
}

void set_capture_audio_muted(SessionContext& ctx, bool muted) {
  if (!ctx.live) return;
  if (auto& mixer = ctx.live->mixer) {
    ctx.live->description.preset.mixer.muted = muted;
    mixer->request.modify([&](audio_mixer::runtime::MixerRequest& r) {
      r.config.muted = muted;
      r.muted = muted;
    });
    ctx.room.live_audio_muted = muted;
    publish(ctx.state, ctx.room);
    return;
  }
  if (!ctx.live->capture.audio_available || !ctx.live->capture.pipeline) return;
  auto volume = media::find_element(ctx.live->capture.pipeline.get(), "capture_volume");
  if (!volume) return;
  g_object_set(volume.get(), "mute", muted ? TRUE : FALSE, nullptr);
  ctx.room.live_audio_muted = muted;
  publish(ctx.state, ctx.room);
}

void update_mixer(SessionContext& ctx, std::uint64_t instance, std::uint64_t revision, audio_mixer::Config config) {
  if (!ctx.live || !ctx.live->mixer || ctx.live->mixer->instance != instance) return;
  auto& mixer = *ctx.live->mixer;
  using audio_mixer::runtime::MixerRequest;
  if (revision <= mixer.request_revision) return;
  config.clamp_volumes();
  if (config.mode == audio_mixer::MixerMode::Applications && ctx.options.mixer_prerequisites) {
    if (auto ready = ctx.options.mixer_prerequisites(); !ready) return push_notice(ctx.state, ready.error());
  }
  mixer.request.modify([&](MixerRequest& r) {
    // What the mixer discovered since the window last read it stays.
    for (const auto& [key, app] : r.config.applications)
      config.applications.try_emplace(key, app);
    r.config = config;
    r.muted = config.muted;
    r.revision = revision;
  });
  mixer.request_revision = revision;
  ctx.live->description.preset.mixer = config;
  ctx.room.live_audio_muted = config.muted;
  ctx.state.modify([&](SharedSessionState& s) {
    write_room(s, ctx.room);
    if (s.live_config) s.live_config->preset.mixer = config;
  });
}

}  // namespace zorvane::session
