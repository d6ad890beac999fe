#include "app/session/transmission.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>

#include "app/audio_mixer/runtime.hpp"
#include "app/media/capture_source.hpp"
#include "app/media/encoders.hpp"
#include "app/media/pipeline_checks.hpp"
#include "app/media/transmission_start.hpp"
#include "app/runtime/logging.hpp"
#include "app/session/control_effects.hpp"
#include "app/session/forwarding.hpp"
#include "app/session/leg_config.hpp"
#include "app/session/leg_network.hpp"
#include "app/session/media_timers.hpp"
#include "app/session/member_texts.hpp"
#include "app/session/mixer_sync.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/transmission_commands.hpp"
#include "base/overloaded.hpp"
#include "client/peer_media.hpp"

namespace zorvane::session {
namespace {

using runtime::kv;
using spdlog::level::warn;
namespace client_msg = protocol::client;

std::optional<SessionId> own_session(const SessionContext& ctx) {
  return ctx.joined_info ? std::optional<SessionId>(ctx.joined_info->own_session) : std::nullopt;
}

// A controller of the own screen holds keyboard or mouse.
bool own_screen_controlled(const SessionContext& ctx) {
  for (const auto& c : own_controllers(ctx)) {
    if (c.permissions.keyboard || c.permissions.mouse) return true;
  }
  return false;
}

SessionError start_error_of(const capture::StartError& e) {
  return std::visit(overloaded{
                        [](const capture::start_error::Gst& g) -> SessionError { return error::Gst{g.text}; },
                        [](const capture::start_error::WsClosed&) -> SessionError { return error::WsClosed{}; },
                    },
                    e);
}

}  // namespace

asio::awaitable<std::expected<std::optional<client::Peer>, SessionError>> create_publish_peer(
    SessionContext& ctx, const capture::CaptureStart& start) {
  using Result = std::expected<std::optional<client::Peer>, SessionError>;
  if (!ctx.joined_info) co_return std::unexpected(error::WsClosed{});
  const auto target = socket_addr_of(ctx.joined_info->server.address(), ctx.joined_info->server.port());
  auto local = udp_connect(target);
  if (!local) co_return std::unexpected(error::Io{boost::system::error_code(local.error())});
  auto config = leg_rtc_config(start.transmitted.codec, true, wants_main10(start.capture.color.transfer));
  auto peer = co_await client::new_peer(std::move(config), *local, true, ctx.clock.now());
  if (!peer) co_return std::unexpected(error::Leg{std::move(peer.error())});
  client::set_send_limiter(
      *peer, keyframe_pace_rate(start.transmitted, start.topology, ctx.options.switches.media.keyframe_pace_mbps),
      ctx.clock.now());
  co_return Result(std::move(*peer));
}

std::vector<host_input::ControllerEntry> own_controllers(const SessionContext& ctx) {
  const auto own = own_session(ctx);
  if (!own) return {};
  std::vector<host_input::ControllerEntry> out;
  for (const auto& entry : ctx.room.control_players) {
    if (entry.stream != *own) continue;
    for (const auto& p : entry.players) {
      const auto granted = ctx.granted.find(p.session);
      if (granted == ctx.granted.end()) continue;
      const auto& here = granted->second;
      const protocol::ControlPermissions both{p.keyboard && here.keyboard, p.mouse && here.mouse,
                                              p.gamepad && here.gamepad};
      if (both.keyboard || both.mouse || both.gamepad) out.push_back({p.session, both});
    }
  }
  return out;
}

asio::awaitable<std::expected<void, SessionError>> start_transmission(SessionContext& ctx, LiveDescription wanted,
                                                                      bool show_pointer, StartPurpose purpose) {
  // Read here, on the session thread: the preparation's thread sees only these answers and the shared state.
  const bool controlled = own_screen_controlled(ctx);
  const bool connected = ctx.joined_info.has_value() && ctx.ws.has_value();
  auto room_sfu = ctx.room_sfu_now;
  auto prerequisites = ctx.options.mixer_prerequisites;
  const bool applications = wanted.preset.mixer.mode == audio_mixer::MixerMode::Applications;
  const bool audio = wanted.preset.audio;
  auto make_hooks = [&](Notice notice) {
    return capture::StartHooks{
        .controlled = [controlled] { return controlled; },
        .room_has_sfu = [room_sfu] { return room_sfu->load(); },
        .connected = [connected] { return connected; },
        // A mix of chosen applications replaces the capture's own sound where the mixer can run; elsewhere the
        // capture's own sound goes out, and the user is told why.
        .use_mixer =
            [applications, audio, prerequisites, notice] {
              if (!applications) return false;
              if (!prerequisites) return true;
              auto ready = prerequisites();
              if (!ready && audio) notice(ready.error());
              return ready.has_value();
            },
        .notice = {},
    };
  };
  capture::TransmissionInputs inputs{wanted.source, wanted.preset, wanted.overlay, show_pointer};
  auto pending = spawn_start_preparation(std::move(inputs), make_hooks, ctx.state.clone());
  if (!pending) co_return std::unexpected(SessionError(error::Gst{std::move(pending.error())}));
  pending->wanted = std::move(wanted);
  pending->show_pointer = show_pointer;
  pending->purpose = std::move(purpose);
  ctx.pending_start.emplace(std::move(*pending));
  co_return std::expected<void, SessionError>{};
}

namespace {

// The steps after the capture's preparation: mixer, publishing peer, record stored, shared state, `publish`.
asio::awaitable<std::expected<void, SessionError>> complete_start(SessionContext& ctx, capture::CaptureStart& start) {
  capture::StartHooks hooks;
  hooks.notice = [&](std::string text) { push_notice(ctx.state, std::move(text)); };
  capture::finish_capture_start(start, hooks);

  std::optional<audio_mixer::runtime::MixerHandle> mixer;
  if (start.use_mixer) {
    const settings::Preset& preset = start.inputs.preset;
    audio_mixer::runtime::MixerRequest request{start.inputs.source, preset.mixer,       0,
                                               preset.audio,        preset.mixer.muted, false};
    // Remote-control mode is the transmission's low-latency choice.
    auto started = audio_mixer::runtime::start(std::move(request), static_cast<int>(preset.audio_kbps),
                                               preset.mode == settings::PresetMode::RemoteControl);
    if (!started) co_return std::unexpected(SessionError(error::Gst{std::move(started.error())}));
    mixer.emplace(std::move(*started));
  }

  LiveTransmission live;
  live.started = ctx.clock.now();
  if (auto peer = co_await create_publish_peer(ctx, start); !peer) {
    co_return std::unexpected(std::move(peer.error()));
  } else {
    live.sfu_peer = std::move(*peer);
  }

  const std::uint64_t seq_start = capture::packet_counter_start(hooks);
  // The SFU leg numbers packets as count − base; a negative base makes the first number the start value.
  live.layer_seq_base.fill(0 - seq_start);
  live.audio_seq_base = 0 - seq_start;

  live.injector = ctx.options.injector ? ctx.options.injector(start.inputs.source, ctx.injector_sender) : nullptr;
  live.description = LiveDescription{start.inputs.source, start.transmitted, start.inputs.overlay};
  live.show_pointer = start.inputs.show_pointer;
  live.pointer = start.pointer;
  live.encoder = start.encoder;
  live.topology = start.topology;
  live.ladder = start.topology;
  live.rids = start.rids;
  live.light = start.light;
  live.generation = start.generation;
  live.control_mode = start.transmitted.mode == settings::PresetMode::RemoteControl;
  live.configured_kbps = start.transmitted.kbps;
  live.carries_audio = true;
  live.audio_at_start = start.capture.audio_available;
  live.stats.window_start = live.started;
  live.rtp_clock.base = live.started;
  live.replay.set_codec(start.transmitted.codec);
  live.capture = std::move(start.capture);
  live.portal = std::move(start.portal);
  start.portal.reset();

  // A new record replaces an old one only after the old pipeline stopped.
  release_live(ctx.live);
  ctx.live.emplace(std::move(live));
  auto& stored = *ctx.live;
  if (!ctx.datagrams) {
    ctx.datagrams = std::make_shared<DatagramQueue>(co_await asio::this_coro::executor, kDatagramQueueCapacity);
  }
  if (stored.sfu_peer)
    stored.sfu_readers = spawn_socket_readers(co_await asio::this_coro::executor, ctx.clock, leg_kind::Publish{},
                                              *stored.sfu_peer, ctx.datagrams);
  if (stored.portal && stored.portal->size && stored.injector) {
    stored.injector->set_region({stored.portal->position.first, stored.portal->position.second,
                                 stored.portal->size->first, stored.portal->size->second});
  }
  if (start.controlled && stored.injector) {
    auto controllers = own_controllers(ctx);
    stored.injector->set_permissions(controllers);
    stored.last_control_input = ctx.clock.now();
  }
  if (start.controlled) ensure_cursor_reader(ctx);

  publish_live_started(ctx.state, LiveStarted{stored.generation, stored.description, stored.capture.color,
                                              stored.encoder, stored.capture.audio_available, stored.ladder,
                                              stored.capture.preview, stored.show_pointer, mixer.has_value()});
  if (mixer) attach_mixer(ctx, std::move(*mixer));
  // Built before the wait: GCC 12 destroys temporaries of a co_await expression twice.
  const protocol::ClientMessage message1{capture::publish_message(start)};
  if (auto sent = co_await send_to_server(ctx, message1); !sent) co_return std::unexpected(std::move(sent.error()));
  capture::post_closing_notices(start, hooks);
  co_return std::expected<void, SessionError>{};
}

}  // namespace

asio::awaitable<void> report_start_failure(SessionContext& ctx, const StartPurpose& purpose,
                                           const SessionError& error) {
  const auto why = fmt::format("{}", error);
  const bool resume = std::holds_alternative<start_purpose::Resume>(purpose);
  push_notice(ctx.state, resume ? fmt::format("não foi possível retomar a transmissão: {}", why)
                                : fmt::format("não foi possível transmitir: {}", why));
  co_await stop_live(ctx, false);
  // The window must not go on showing a transmission that did not come back.
  if (resume) state_live_stopped(ctx.state, ctx.room, std::nullopt);
  if (const auto* command = std::get_if<start_purpose::Command>(&purpose))
    publish_start_result(ctx.state, command->request, why);
}

asio::awaitable<void> finish_start(SessionContext& ctx) {
  if (!ctx.pending_start || !take_prepared_start(*ctx.pending_start)) co_return;
  auto prepared = std::move(*ctx.pending_start->result);
  ctx.pending_start->result.reset();
  const StartPurpose purpose = ctx.pending_start->purpose;
  ctx.pending_start.reset();
  if (!prepared) {
    // Built before the wait: GCC 12 destroys temporaries of a co_await expression twice.
    const SessionError failed = start_error_of(prepared.error());
    co_await report_start_failure(ctx, purpose, failed);
    co_return;
  }
  auto done = co_await complete_start(ctx, *prepared);
  // A capture the record did not take stops beside the loop.
  if (prepared->capture.pipeline || prepared->portal)
    live::release_in_background(std::move(prepared->capture), std::move(prepared->portal));
  if (!done) {
    co_await report_start_failure(ctx, purpose, done.error());
    co_return;
  }
  if (const auto* command = std::get_if<start_purpose::Command>(&purpose)) {
    publish_start_result(ctx.state, command->request, std::nullopt);
  } else if (const auto* resume = std::get_if<start_purpose::Resume>(&purpose)) {
    set_capture_audio_muted(ctx, resume->audio_muted);
  }
}

void give_up_pending_start(SessionContext& ctx) {
  if (!ctx.pending_start) return;
  const StartPurpose purpose = ctx.pending_start->purpose;
  ctx.pending_start.reset();
  state_live_stopped(ctx.state, ctx.room, own_session(ctx));
  push_notice(ctx.state, "transmissão parada");
  if (const auto* command = std::get_if<start_purpose::Command>(&purpose))
    publish_start_result(ctx.state, command->request, "transmissão parada");
}

std::expected<void, SessionError> start_live_pipeline(SessionContext& ctx) {
  if (!ctx.live) return {};
  auto& live = *ctx.live;
  if (!live.pipeline_started) {
    // The loop goes on meanwhile: a source whose sound server never answers holds the change for ever.
    if (!live.pipeline_start)
      live.pipeline_start.emplace(
          LiveTransmission::PipelineStart{start_pipeline_in_background(live.capture.pipeline.get()), std::nullopt});
    return {};
  }
  const bool audio = live.carries_audio && live.capture.audio_available;
  ctx.state.modify([&](SharedSessionState& s) { s.live_audio = audio; });
  return {};
}

std::expected<void, SessionError> finish_live_pipeline(SessionContext& ctx) {
  if (!ctx.live || !ctx.live->pipeline_start || !ctx.live->pipeline_start->result) return {};
  auto& live = *ctx.live;
  auto result = std::move(*live.pipeline_start->result);
  live.pipeline_start.reset();
  if (!result) return std::unexpected(error::Gst{std::move(result.error())});
  auto bus = media::GstRef<GstBus>::adopt(gst_element_get_bus(live.capture.pipeline.get()));
  if (!bus) return std::unexpected(error::Gst{"pipeline sem bus"});
  live.bus_watched = true;
  live.pipeline_started = true;
  return start_live_pipeline(ctx);
}

namespace {

// Stops the transmission's capture. A change to PLAYING still under way holds the pipeline until it ends, so then
// the stop waits on a thread of its own.
void release_capture(LiveTransmission& live) {
  if (live.pipeline_start) {
    auto start = std::move(*live.pipeline_start);
    live.pipeline_start.reset();
    live::release_in_background(std::move(live.capture), std::move(live.portal), [start = std::move(start)]() mutable {
      if (!start.result) (void)start.task.receive();
    });
    return;
  }
  if (live.capture.pipeline &&
      gst_element_set_state(live.capture.pipeline.get(), GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE)
    runtime::log_event(kLogTarget, warn, "pipeline to null", kv("err", "GST_STATE_CHANGE_FAILURE"));
}

}  // namespace

void release_live(std::optional<LiveTransmission>& live) {
  if (!live) return;
  auto taken = std::move(*live);
  live.reset();
  release_capture(taken);
}

asio::awaitable<void> stop_live(SessionContext& ctx, bool tell_server) {
  if (!ctx.live) co_return;
  auto live = std::move(*ctx.live);
  ctx.live.reset();
  ctx.granted.clear();
  if (live.injector) live.injector->release_all();
  release_capture(live);
  { [[maybe_unused]] auto released = std::move(live); }
  if (tell_server && ctx.ws) {
    const protocol::ClientMessage message2{client_msg::Unpublish{}};
    if (auto sent = co_await send_to_server(ctx, message2); !sent)
      push_notice(ctx.state, fmt::format("unpublish não enviado: {}", sent.error()));
  }
  state_live_stopped(ctx.state, ctx.room, own_session(ctx));
  push_notice(ctx.state, "transmissão parada");
}

void update_direct_route_label(SessionContext& ctx) {
  if (!ctx.live) return;
  auto& live = *ctx.live;
  const std::size_t n = live.viewer_legs.size();
  const std::size_t previous = std::exchange(live.counted_viewer_legs, n);
  if (n == 0) return;
  std::string label = n == 1 ? fmt::format("{} época {}", "p2p", live.viewer_legs.back().epoch)
                             : fmt::format("p2p · {} espectadores", n);
  ctx.state.modify([&](SharedSessionState& s) { s.route_label = std::move(label); });
  if (n >= 2 && n != previous)
    push_notice(ctx.state, fmt::format("{} espectadores diretos: sua conexão envia {} cópias", n, n));
}

std::size_t drop_viewer_legs(SessionContext& ctx, const std::function<bool(const ViewerLeg&)>& which) {
  if (!ctx.live) return 0;
  std::vector<SessionId> viewers;
  for (const auto& leg : ctx.live->viewer_legs) {
    if (which(leg)) viewers.push_back(leg.session);
  }
  if (viewers.empty()) return 0;
  std::erase_if(ctx.live->viewer_legs, which);
  release_for_lost_legs(ctx, viewers);
  return viewers.size();
}

asio::awaitable<std::expected<void, SessionError>> report_direct_route_failures(
    SessionContext& ctx, std::vector<std::pair<std::uint64_t, std::string>> failures) {
  for (auto& [epoch, text] : failures) {
    if (!ctx.live) break;
    const auto removed = drop_viewer_legs(ctx, [&](const ViewerLeg& leg) { return leg.epoch == epoch; });
    if (removed == 0) continue;
    const bool sfu = ctx.room.room_sfu;
    push_notice(ctx.state, fmt::format("conexão direta perdida (época {}, {}): {}", epoch, text,
                                       sfu ? "indo para o SFU" : "sem servidor de mídia neste servidor do Discord"));
    update_direct_route_label(ctx);
    const SessionId own = ctx.joined_info ? ctx.joined_info->own_session : 0;
    const protocol::ClientMessage message3{client_msg::P2pFailed{own, epoch}};
    if (auto sent = co_await send_to_server(ctx, message3); !sent) co_return std::unexpected(std::move(sent.error()));
  }
  co_return std::expected<void, SessionError>{};
}

asio::awaitable<std::expected<void, SessionError>> give_up_silent_direct_routes(SessionContext& ctx, MonoTime now) {
  constexpr auto kMediaWait = std::chrono::seconds(10);
  std::vector<std::pair<SessionId, std::uint64_t>> silent;
  if (ctx.live) {
    const SessionId own = own_session(ctx).value_or(0);
    const auto idle = live::idle_viewer_leg_ids(ctx.live->viewer_legs, now);
    for (auto epoch : idle)
      silent.emplace_back(own, epoch);
    const auto gone = drop_viewer_legs(
        ctx, [&](const ViewerLeg& leg) { return std::find(idle.begin(), idle.end(), leg.epoch) != idle.end(); });
    if (gone > 0) update_direct_route_label(ctx);
  }
  for (auto& [stream, leg] : ctx.watch_legs) {
    auto& route = leg.direct_route;
    if (!route || leg.started || route->silence_reported || now - route->accepted_at < kMediaWait) continue;
    route->silence_reported = true;
    silent.emplace_back(stream, route->epoch);
  }
  if (silent.empty()) co_return std::expected<void, SessionError>{};
  const bool sfu = ctx.room.room_sfu;
  for (const auto& [stream, epoch] : silent) {
    push_notice(ctx.state, fmt::format("conexão direta sem mídia em {} s (época {}): {}", kMediaWait.count(), epoch,
                                       sfu ? "indo para o SFU" : "sem servidor de mídia neste servidor do Discord"));
    const protocol::ClientMessage message{client_msg::P2pFailed{stream, epoch}};
    if (auto sent = co_await send_to_server(ctx, message); !sent) co_return std::unexpected(std::move(sent.error()));
  }
  co_return std::expected<void, SessionError>{};
}

asio::awaitable<std::expected<void, SessionError>> revoke_all_control(SessionContext& ctx) {
  const auto own = own_session(ctx);
  const bool anyone = own && has_players(ctx.room, *own);
  if (!ctx.live || !anyone) {
    push_notice(ctx.state, "atalho de pânico: ninguém controla a sua tela");
    co_return std::expected<void, SessionError>{};
  }
  if (ctx.live->injector) ctx.live->injector->release_all();
  ctx.granted.clear();
  install_own_controllers(ctx);
  push_notice(ctx.state, "atalho de pânico: controle revogado");
  const protocol::ClientMessage message4{client_msg::ControlRevoke{*own, std::nullopt}};
  co_return co_await send_to_server(ctx, message4);
}

std::optional<std::pair<std::shared_ptr<decode::FrameSlot>, std::shared_ptr<std::atomic<std::uint64_t>>>> preview_of(
    const std::optional<local_preview::PreviewSink>& preview) {
  if (!preview) return std::nullopt;
  return std::pair{preview->slot, preview->frame_counter};
}

void publish_live_started(StateSender& state, const LiveStarted& started) {
  state.modify([&](SharedSessionState& s) {
    s.live_layers.clear();
    s.live_control_frames = 0;
    s.send_history.clear();
    s.phase = SessionPhase::Live;
    LiveView view;
    view.codec = std::string(capture::codec_name(started.description.preset.codec));
    view.fps = started.description.preset.fps;
    view.mode = static_cast<std::uint8_t>(started.description.preset.mode);
    view.color_intended = started.color;
    s.live = std::move(view);
    s.live_config = LiveConfig{started.description.overlay, started.description.preset, started.description.source,
                               started.show_pointer};
    s.mixer_instance = 0;
    s.mixer_absent = !started.mixer;
    s.mixer_status.reset();
    s.mixer_tables = {};
    s.mixer_level.reset();
    s.live_serial = started.generation;
    s.live_change_refused.reset();
    s.live_change_pending = false;
    s.route_label = "aguardando rota";
    s.live_encoder_label = capture::encoder_label(started.encoder);
    s.live_connected = false;
    s.live_confirmed = false;
    s.uplink_limit_kbps.reset();
    s.live_packets = 0;
    s.live_dropped = 0;
    s.live_keyframes = 0;
    s.live_bitrate_bps = 0;
    s.live_audio_bitrate_bps = 0;
    s.live_fps = 0;
    s.live_audio = started.audio;
    s.live_audio_requested = started.description.preset.audio;
    s.live_layers = started.layers;
    s.live_preview = preview_of(started.preview);
  });
}

void state_live_stopped(StateSender& state, RoomState& room, std::optional<SessionId> own_session) {
  end_own_transmission(room, own_session);
  state.modify([&](SharedSessionState& s) {
    write_room(s, room);
    if (s.phase == SessionPhase::Live) s.phase = SessionPhase::InRoom;
    s.live_connected = false;
    s.live_confirmed = false;
    s.route_label.reset();
    s.live_audio = false;
    s.live_audio_requested = false;
    s.live_audio_bitrate_bps = 0;
    s.live_audio_level.reset();
    s.mixer_absent = false;
    s.live.reset();
    s.live_config.reset();
    s.live_preview.reset();
    s.live_change_pending = false;
    s.live_change_refused.reset();
    s.live_layers.clear();
    s.uplink_limit_kbps.reset();
  });
}

void add_control_frames(StateSender& state, std::uint64_t n) {
  state.modify([&](SharedSessionState& s) { s.live_control_frames += n; });
}

void store_layer_send_stats(StateSender& state, const std::vector<std::pair<std::string, LayerSendStats>>& stats) {
  state.modify([&](SharedSessionState& s) {
    if (!s.live) return;
    for (const auto& [rid, record] : stats)
      s.live->layer_stats[rid] = record;
  });
}

void store_send_stats(StateSender& state, const LayerSendStats& stats, MonoTime now) {
  state.modify([&](SharedSessionState& s) {
    if (!s.live) return;
    s.live->rtt_ms = stats.rtt_ms;
    s.live->loss_pct = stats.loss_pct;
    s.live->nacks = stats.nacks;
    s.live->plis = stats.plis;
    s.live->stats_at = now;
  });
}

void mark_live_connected(StateSender& state) {
  state.modify([](SharedSessionState& s) {
    s.live_connected = true;
    s.live_confirmed = true;
  });
}

void add_keyframe_requests(StateSender& state, std::uint64_t n) {
  state.modify([&](SharedSessionState& s) { s.live_keyframes += n; });
}

void set_uplink_limit(StateSender& state, bool reduced, std::uint32_t kbps) {
  state.modify([&](SharedSessionState& s) {
    s.uplink_limit_kbps = reduced ? std::optional<std::uint32_t>(kbps) : std::nullopt;
  });
}

void publish_capture_level(StateSender& state, float rms, float peak) {
  state.modify([&](SharedSessionState& s) { s.live_audio_level = std::pair{rms, peak}; });
}

void store_live_packet_counts(StateSender& state, std::uint64_t packets, std::uint64_t drops) {
  state.modify([&](SharedSessionState& s) {
    s.live_packets = packets;
    s.live_dropped = drops;
  });
}

}  // namespace zorvane::session

namespace zorvane::session {

void set_direct_viewer_height(SessionContext& ctx, std::uint64_t epoch, std::optional<std::uint32_t> height) {
  if (!ctx.live) return;
  auto& legs = ctx.live->viewer_legs;
  auto leg = std::find_if(legs.begin(), legs.end(), [&](const ViewerLeg& l) { return l.epoch == epoch; });
  if (leg == legs.end()) return;
  leg->requested_height = height;
  choose_direct_layer(ctx, epoch, leg->session);
}

}  // namespace zorvane::session
