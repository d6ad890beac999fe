#include "app/session/live_change.hpp"

#include <algorithm>

#include "app/media/capture_source.hpp"
#include "app/media/encoders.hpp"
#include "app/media/gst_ref.hpp"
#include "app/media/layers.hpp"
#include "app/media/transmission_start.hpp"
#include "app/runtime/logging.hpp"
#include "app/session/bitrate.hpp"
#include "app/session/control_effects.hpp"
#include "app/session/forwarding.hpp"
#include "app/session/leg_config.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/transmission.hpp"
#include "client/peer.hpp"

namespace zorvane::session {

bool own_entry_has_flag(const RoomState& room, SessionId own) {
  const auto players = players_of(room, own);
  return std::any_of(players.begin(), players.end(), [](const PlayerEntry& p) { return p.keyboard || p.mouse; });
}

capture::LightLayer capped_source_profile(const capture::LightLayer& profile, const capture::CaptureSource& source,
                                          std::uint32_t fps) {
  capture::LightLayer capped = profile;
  capped.source_size = capture::capture_source_size(source);
  capped.size = capture::light_layer_size(capped.source_size);
  capped.fps = std::clamp<std::uint32_t>(fps, 1, 30);
  capped.kbps = 2000;
  return capped;
}

}  // namespace zorvane::session

namespace zorvane::session::live {
namespace {

using runtime::kv;
namespace client_msg = protocol::client;

constexpr std::uint32_t kMaxSends = 8;
constexpr auto kUnconfirmedWait = std::chrono::seconds(10);
constexpr std::string_view kUnconfirmed = "O servidor não confirmou a alteração; configuração anterior restaurada";

std::optional<SessionId> own_stream(const SessionContext& ctx) {
  if (!ctx.joined_info) return std::nullopt;
  return ctx.joined_info->own_session;
}

std::vector<std::string> rids_of(const std::vector<protocol::Layer>& layers) {
  std::vector<std::string> rids;
  if (layers.size() < 2) return rids;
  for (const auto& layer : layers)
    rids.push_back(layer.rid);
  return rids;
}

// The first rule the change breaks, or none.
std::optional<std::string> broken_rule(const SessionContext& ctx) {
  if (!ctx.room.live_updates) return "O servidor não oferece alterações ao vivo";
  if (!ctx.live) return "Não há transmissão ativa";
  const auto& live = *ctx.live;
  if (live.pending) return "Uma alteração já está em andamento";
  if (!live.publication) return "Aguardando confirmação da publicação";
  return std::nullopt;
}

std::optional<std::string> broken_preset_rule(const LiveTransmission& live, const settings::Preset& wanted) {
  const auto& running = live.description.preset;
  if (wanted.codec != running.codec || wanted.layers != running.layers)
    return "Codec e multicamadas ficam fixos durante a transmissão";
  if (wanted.mode != running.mode) return "O modo (controle remoto) fica fixo durante a transmissão";
  if (wanted.color != running.color) return "A cor (SDR/HDR) fica fixa durante a transmissão";
  if (wanted.codec == settings::VideoCodec::H264 && wanted.color == settings::ColorPolicy::PreserveHdr)
    return "H.264 não transmite HDR: escolha H.265 ou AV1";
  const std::uint32_t max_fps = wanted.mode == settings::PresetMode::RemoteControl ? 240 : 120;
  const bool height_bad = wanted.height && (*wanted.height < 2 || *wanted.height > 16384);
  if (wanted.fps < 1 || wanted.fps > max_fps || wanted.kbps < 100 || wanted.kbps > 100000 || height_bad)
    return "Resolução, FPS ou bitrate fora do intervalo permitido";
  return std::nullopt;
}

void set_status(SessionContext& ctx, bool pending, std::optional<LiveChangeRefused> outcome) {
  ctx.state.modify([&](SharedSessionState& s) {
    s.live_change_pending = pending;
    s.live_change_refused = std::move(outcome);
  });
}

void apply_pacing(LiveTransmission& live, const std::optional<std::string>& pace_mbps, MonoTime now) {
  const auto pace = keyframe_pace_rate(live.description.preset, live.ladder, pace_mbps);
  if (live.sfu_peer) client::set_send_limiter(*live.sfu_peer, pace, now);
  for (auto& leg : live.viewer_legs)
    client::set_send_limiter(leg.peer, pace, now);
}

// Input follows the picture: a switched source is the injector's new target, and the area the capture reported
// (a portal stream's place) wins over what the source says.
void retarget(LiveTransmission& live, bool source_changed) {
  if (!live.injector) return;
  if (source_changed) live.injector->retarget(live.description.source);
  if (live.portal && live.portal->size)
    live.injector->set_region({live.portal->position.first, live.portal->position.second, live.portal->size->first,
                               live.portal->size->second});
}

// Puts the previous capture back and reports `reason`; the new one is released beside the loop.
void roll_back(SessionContext& ctx, std::string reason) {
  auto& live = *ctx.live;
  auto pending = std::move(*live.pending);
  live.pending.reset();
  if (pending.restore) {
    auto& restore = *pending.restore;
    // What the set-aside capture queued meanwhile is older than anything sent since.
    while (restore.capture.packets.try_receive()) {
    }
    if (restore.capture.pipeline) force_keyframe(restore.capture.pipeline.get(), 0, std::nullopt);
    auto replaced = std::exchange(live.capture, std::move(restore.capture));
    auto replaced_portal = std::exchange(live.portal, std::move(restore.portal));
    release_in_background(std::move(replaced), std::move(replaced_portal));
    live.description = std::move(restore.description);
    live.pointer = restore.pointer;
    live.ladder = std::move(restore.layers);
    live.rids = std::move(restore.rids);
    live.light = std::move(restore.light);
    live.configured_kbps = live.description.preset.kbps;
    apply_pacing(live, ctx.options.switches.media.keyframe_pace_mbps, ctx.clock.now());
    retarget(live, false);
    pending.restore.reset();
  }
  const auto request = pending.request_id;
  { [[maybe_unused]] auto dropped = std::move(pending); }
  report_change_failed(ctx, request, std::move(reason));
}

void commit(SessionContext& ctx, const protocol::PublicationState& state) {
  auto& live = *ctx.live;
  auto pending = std::move(*live.pending);
  live.pending.reset();
  auto restore = std::move(*pending.restore);
  pending.restore.reset();
  const bool source_changed = !(restore.description.source == live.description.source);
  retarget(live, source_changed);
  release_in_background(std::move(restore.capture), std::move(restore.portal));
  const bool audio = live.carries_audio && live.capture.audio_available;
  ctx.state.modify([&](SharedSessionState& s) {
    s.live_config =
        LiveConfig{live.description.overlay, live.description.preset, live.description.source, live.show_pointer};
    s.live_layers = live.ladder;
    s.live_preview = preview_of(live.capture.preview);
    s.live_revision = state.revision;
    s.live_audio = audio;
    if (s.live) s.live->fps = live.description.preset.fps;
    s.live_change_pending = false;
    s.live_change_refused = LiveChangeRefused{std::nullopt, pending.request_id};
  });
  push_notice(ctx.state, pending.own ? fmt::format("transmissão alterada: revisão {}", state.revision)
                                     : fmt::format("transmissão alterada: pedido {}, revisão {}", pending.request_id,
                                                   state.revision));
  const auto own = own_stream(ctx);
  if (source_changed && own && own_entry_has_flag(ctx.room, *own)) {
    stop_cursor_reader(ctx);
    ensure_cursor_reader(ctx);
  }
}

// The prepared capture takes the running one's place; the running one waits aside for the server's answer.
asio::awaitable<std::expected<void, SessionError>> swap_in(SessionContext& ctx, PreparedCapture prepared) {
  auto& live = *ctx.live;
  auto& pending = *live.pending;
  pending.restore.emplace();
  auto& restore = *pending.restore;
  restore.capture = std::exchange(live.capture, std::move(prepared.capture));
  restore.portal = std::exchange(live.portal, std::move(prepared.portal));
  restore.description = live.description;
  restore.pointer = live.pointer;
  restore.layers = std::exchange(live.ladder, pending.layers);
  restore.rids = std::exchange(live.rids, rids_of(pending.layers));
  // The light profile the prepared pipeline encodes, capped from the new source when the change started.
  restore.light = std::exchange(live.light, pending.light);
  live.description = LiveDescription{pending.change.source, pending.change.preset, pending.change.overlay};
  live.description.preset.audio = pending.change.preset.audio && live.capture.audio_available;
  live.pointer = pending.change.show_pointer;
  live.configured_kbps = live.description.preset.kbps;
  apply_pacing(live, ctx.options.switches.media.keyframe_pace_mbps, ctx.clock.now());
  if (live.reduced) {
    live.reduced = false;
    (void)apply_bitrate_estimate(live, static_cast<std::uint64_t>(live.applied_kbps) * 1000);
  }
  for (auto& packet : prepared.collected) {
    if (!ctx.live) break;
    if (auto sent = co_await forward_captured_packet(ctx, packet, PacketOrigin::Capture); !sent) co_return sent;
  }
  co_return std::expected<void, SessionError>{};
}

asio::awaitable<std::expected<void, SessionError>> handle_preparation(SessionContext& ctx) {
  using Result = std::expected<void, SessionError>;
  auto& live = *ctx.live;
  auto result = std::move(*live.pending->result);
  live.pending->result.reset();
  if (!result) {
    const auto request = live.pending->request_id;
    live.pending.reset();
    report_change_failed(ctx, request, std::move(result.error()));
    co_return Result{};
  }
  const auto& held = live.publication;
  if (!held || held->publication_id != live.pending->publication_id ||
      held->revision != live.pending->expected_revision) {
    const auto request = live.pending->request_id;
    release_in_background(std::move(result->capture), std::move(result->portal));
    live.pending.reset();
    report_change_failed(ctx, request, "A publicação mudou durante a preparação");
    co_return Result{};
  }
  co_return co_await swap_in(ctx, std::move(*result));
}

std::chrono::seconds send_wait(std::uint32_t attempts) {
  const std::uint32_t shift = std::min<std::uint32_t>(attempts == 0 ? 0 : attempts - 1, 2);
  return std::chrono::seconds(1U << shift);
}

bool send_due(const PendingLiveChange& pending, MonoTime now) {
  if (!pending.last_sent) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *pending.last_sent) >= send_wait(pending.attempts);
}

asio::awaitable<std::expected<void, SessionError>> announce(SessionContext& ctx, MonoTime now) {
  using Result = std::expected<void, SessionError>;
  auto& live = *ctx.live;
  auto& pending = *live.pending;
  if (!send_due(pending, now)) co_return Result{};
  if (pending.attempts < kMaxSends) {
    pending.attempts += 1;
    pending.last_sent = now;
    client_msg::UpdatePublication update;
    update.publication_id = pending.publication_id;
    update.request_id = pending.request_id;
    update.expected_revision = pending.expected_revision;
    if (live.ladder.size() >= 2) update.config.layers = live.ladder;
    update.config.fps = live.description.preset.fps;
    update.config.audio_enabled = live.description.preset.audio;
    const protocol::ClientMessage message{std::move(update)};
    co_return co_await send_to_server(ctx, message);
  }
  pending.gave_up = true;
  pending.gave_up_at = now;
  push_notice(ctx.state, "Confirmação atrasada; consultando a configuração efetiva. A transmissão continua.");
  const protocol::ClientMessage message{client_msg::EnableLiveUpdates{}};
  co_return co_await send_to_server(ctx, message);
}

}  // namespace

std::uint64_t own_request_id(const LiveTransmission& live) {
  return ~live.change_count;
}

void report_change_failed(SessionContext& ctx, std::uint64_t request_id, std::string text) {
  push_notice(ctx.state, fmt::format("não foi possível alterar a transmissão: {}", text));
  const bool pending = ctx.live && ctx.live->pending;
  set_status(ctx, pending, LiveChangeRefused{std::move(text), request_id});
}

void apply_publication_change(SessionContext& ctx, std::uint64_t request_id, std::uint64_t expected_revision,
                              LiveChange change) {
  change = normalised(std::move(change));
  auto refuse = [&](std::string text) { report_change_failed(ctx, request_id, std::move(text)); };
  if (auto broken = broken_rule(ctx)) return refuse(std::move(*broken));
  auto& live = *ctx.live;
  if (expected_revision != live.publication->revision) return refuse("A configuração mudou; abra o painel novamente");
  if (auto broken = broken_preset_rule(live, change.preset)) return refuse(std::move(*broken));
  if (change.preset.audio && (!live.carries_audio || !live.audio_at_start || !capture::audio_send_available()))
    return refuse("Áudio da fonte indisponível nesta publicação");
  std::vector<protocol::Layer> layers;
  if (!live.topology.empty()) {
    const auto size = capture::capture_source_size(change.source);
    if (!size) return refuse("Não foi possível medir a fonte escolhida");
    auto rescaled = capture::rescale_topology(live.topology, size->first, size->second, change.preset);
    if (!rescaled) return refuse(std::move(rescaled.error()));
    layers = std::move(*rescaled);
  }

  const std::uint64_t generation = live.capture_generation++;
  live.change_count += 1;
  if (!live.initial_profiles) {
    live.initial_profiles =
        live.capture.pipeline ? capture::payloader_profiles(live.capture.pipeline.get(), live.ladder) : Profiles{};
  }
  const auto profiles = *live.initial_profiles;
  if (profiles.size() != std::max<std::size_t>(1, live.ladder.size())) {
    // Read again next time: the first capture may not have negotiated yet.
    live.initial_profiles.reset();
    return refuse("Aguardando o perfil da captura inicial");
  }
  std::optional<capture::LightLayer> light;
  if (live.light) light = capped_source_profile(*live.light, change.source, change.preset.fps);

  CapturePreparation preparation;
  preparation.layers = layers;
  preparation.change = change;
  preparation.encoder = live.encoder;
  preparation.light = light;
  preparation.video_pt = live.video_pt.value_or(capture::kVideoPayloadType);
  preparation.audio_pt = live.audio_pt.value_or(capture::kAudioPayloadType);
  preparation.generation = generation;
  preparation.initial_profiles = profiles;
  preparation.muted = ctx.room.live_audio_muted;
  // The transmission's mixer keeps carrying its sound: the new capture gets no sound of its own.
  preparation.use_mixer = live.mixer.has_value();

  PendingLiveChange pending;
  preparation.cancel = pending.cancel;
  pending.layers = std::move(layers);
  pending.change = std::move(change);
  pending.light = std::move(light);
  pending.request_id = request_id;
  pending.publication_id = live.publication->publication_id;
  pending.expected_revision = expected_revision;
  if (std::holds_alternative<capture::source::Portal>(preparation.change.source) && !ctx.executor) {
    auto [done, task] = runtime::bounded<PreparationResult>(1);
    (void)done.try_send(std::unexpected(std::string("Preparação interrompida: sem runtime da sessão")));
    pending.task = std::move(task);
  } else {
    pending.task = spawn_preparation(ctx.executor.value_or(asio::any_io_executor{}), std::move(preparation));
  }
  live.pending.emplace(std::move(pending));
  set_status(ctx, true, std::nullopt);
}

void apply_own_change(SessionContext& ctx, capture::CaptureSource source, bool show_pointer) {
  if (!ctx.live) return;
  const auto& live = *ctx.live;
  LiveChange change{live.description.overlay, live.description.preset, show_pointer, std::move(source)};
  // The transmitted preset says whether sound is carried; the change asks for it again only then.
  const std::uint64_t revision = live.publication ? live.publication->revision : 0;
  const std::uint64_t request = own_request_id(live);
  apply_publication_change(ctx, request, revision, std::move(change));
  if (ctx.live && ctx.live->pending && ctx.live->pending->request_id == request) ctx.live->pending->own = true;
}

void close_source_preview(SessionContext& ctx) {
  if (ctx.live && ctx.live->pending) {
    if (ctx.live->pending->restore) return;
    ctx.live->pending.reset();
  }
  set_status(ctx, false, std::nullopt);
}

void on_publication_state(SessionContext& ctx, const protocol::PublicationState& state) {
  std::vector<std::uint32_t> heights;
  for (const auto& layer : state.config.layers)
    heights.push_back(layer.height);
  std::sort(heights.begin(), heights.end());
  ctx.announced_heights[state.stream] = std::move(heights);

  const auto own = own_stream(ctx);
  if (!own || state.stream != *own || !ctx.live) return;
  auto& live = *ctx.live;
  const auto& held = live.publication;
  if (held && held->publication_id == state.publication_id && held->revision > state.revision) return;
  const auto& pending = live.pending;
  const bool confirms = pending && pending->restore && pending->publication_id == state.publication_id &&
                        state.request_id == pending->request_id && state.revision == pending->expected_revision + 1;
  live.publication = state;
  // The form sends the revision it shows; it must be the server's from the first state on.
  if (!confirms) ctx.state.modify([&](SharedSessionState& s) { s.live_revision = state.revision; });
  if (!pending) return;
  if (pending->gave_up && pending->publication_id == state.publication_id &&
      state.revision == pending->expected_revision) {
    roll_back(ctx, std::string(kUnconfirmed));
  } else if (confirms) {
    commit(ctx, state);
  }
}

void on_publication_update_rejected(SessionContext& ctx, std::uint64_t publication_id, std::uint64_t request_id,
                                    std::string reason) {
  if (!ctx.live || !ctx.live->pending) return;
  const auto& pending = *ctx.live->pending;
  if (pending.publication_id != publication_id || pending.request_id != request_id) return;
  roll_back(ctx, std::move(reason));
}

bool take_preparation(SessionContext& ctx) {
  if (!ctx.live || !ctx.live->pending) return false;
  auto& pending = *ctx.live->pending;
  if (pending.restore) return false;
  if (pending.result) return true;
  auto taken = pending.task.try_receive();
  if (taken) {
    pending.result.emplace(std::move(*taken));
    return true;
  }
  if (taken.error() == runtime::ReceiveFailure::Closed)
    pending.result.emplace(std::unexpected(std::string("Preparação interrompida: a tarefa terminou sem resultado")));
  return pending.result.has_value();
}

asio::awaitable<std::expected<void, SessionError>> advance(SessionContext& ctx) {
  using Result = std::expected<void, SessionError>;
  if (!ctx.live || !ctx.live->pending) co_return Result{};
  if (take_preparation(ctx)) {
    if (auto handled = co_await handle_preparation(ctx); !handled) co_return handled;
  }
  if (!ctx.live || !ctx.live->pending || !ctx.live->pending->restore) co_return Result{};
  const auto now = ctx.clock.now();
  auto& pending = *ctx.live->pending;
  if (!pending.gave_up) co_return co_await announce(ctx, now);
  if (pending.gave_up_at && now - *pending.gave_up_at >= kUnconfirmedWait) roll_back(ctx, std::string(kUnconfirmed));
  co_return Result{};
}

std::optional<MonoTime> next_wake(const SessionContext& ctx) {
  if (!ctx.live || !ctx.live->pending || !ctx.live->pending->restore) return std::nullopt;
  const auto& pending = *ctx.live->pending;
  if (pending.gave_up) {
    if (!pending.gave_up_at) return std::nullopt;
    return *pending.gave_up_at + kUnconfirmedWait;
  }
  if (!pending.last_sent) return ctx.clock.now();
  return *pending.last_sent + send_wait(pending.attempts);
}

}  // namespace zorvane::session::live
