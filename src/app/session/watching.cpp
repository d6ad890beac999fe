#include "app/session/watching.hpp"

#include <fmt/format.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/this_coro.hpp>

#include "app/diag/telemetry_log.hpp"
#include "app/diag/viewer_latency_trace.hpp"
#include "app/media/decode_catalogue.hpp"
#include "app/runtime/logging.hpp"
#include "app/session/control_effects.hpp"
#include "app/session/leg_network.hpp"
#include "app/session/media_timers.hpp"
#include "app/session/member_texts.hpp"
#include "app/session/state_writers.hpp"
#include "base/overloaded.hpp"
#include "client/endpoint.hpp"
#include "client/peer_drive.hpp"
#include "client/peer_media.hpp"
#include "client/rtc_config.hpp"

namespace zorvane::session {
namespace {

using runtime::kv;
using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;
namespace cm = protocol::client;

constexpr std::string_view kDecodeFailedText =
    "Não foi possível decodificar este vídeo. Tente novamente ou selecione uma transmissão compatível.";
constexpr std::string_view kResumeFailedText = "Não foi possível retomar o vídeo. Tente novamente.";

std::atomic<std::uint64_t> next_watch_attempt{1};

std::optional<std::pair<std::string, std::string>> identity_of(const SessionContext& ctx, SessionId stream) {
  if (const auto* m = find_member(ctx.room, stream)) return std::pair{member_key(*m), m->name};
  return std::nullopt;
}

void remove_control_ask(SessionContext& ctx, SessionId stream) {
  remove_control_ask(ctx.room, stream);
  publish(ctx.state, ctx.room);
}

void push_watch_rename(SessionContext& ctx, std::uint64_t serial, SessionId old_stream, SessionId new_stream) {
  ctx.state.modify([&](SharedSessionState& s) {
    s.watch_renames.push_back(WatchRename{serial, old_stream, new_stream});
    while (s.watch_renames.size() > kWatchRenameLimit)
      s.watch_renames.pop_front();
  });
}

std::shared_ptr<DatagramQueue> datagram_queue(SessionContext& ctx, const asio::any_io_executor& executor) {
  if (!ctx.datagrams) ctx.datagrams = std::make_shared<DatagramQueue>(executor, kDatagramQueueCapacity);
  return ctx.datagrams;
}

decode::NegotiatedVideo negotiated_of(const client::Peer& peer, std::uint8_t pt) {
  decode::NegotiatedVideo n;
  n.payload_type = pt;
  const auto kind = client::codec_by_pt(peer, pt);
  switch (kind) {
    case client::CodecKind::H264:
      n.codec = settings::VideoCodec::H264;
      break;
    case client::CodecKind::H265:
      n.codec = settings::VideoCodec::H265;
      break;
    case client::CodecKind::Vp8:
      n.codec = settings::VideoCodec::Vp8;
      break;
    case client::CodecKind::Vp9:
      n.codec = settings::VideoCodec::Vp9;
      break;
    case client::CodecKind::Av1:
      n.codec = settings::VideoCodec::Av1;
      break;
    default:
      break;
  }
  const auto params = client::payload_params_by_pt(peer, pt);
  n.codec_name = params ? std::string(rtc::codec_name(params->codec)) : fmt::format("payload {}", pt);
  n.main10 = params && params->is_main10();
  return n;
}

std::string_view gamepad_reason_text(std::uint8_t reason) {
  switch (reason) {
    case 0:
      return "o host não tem o driver de controle (ViGEmBus); ele pode instalar pelo painel do host";
    case 1:
      return "o controle virtual falhou no host";
    default:
      return "sem vaga de controle no host (os 4 slots do XInput estão ocupados)";
  }
}

// Builds the decoder for the leg's first video packet of a payload type; the leg records the outcome.
bool build_watch_pipeline(SessionContext& ctx, WatchLeg& leg, std::uint8_t pt) {
  decode::VideoBuildRequest request;
  request.negotiated = negotiated_of(*leg.peer, pt);
  request.clock = &leg.clock;
  auto announced = ctx.announced_colors.find(leg.stream);
  if (announced != ctx.announced_colors.end()) request.announced_depth = announced->second.depth;
  request.ten_bit_detected = leg.ten_bit_rebuilt;
  request.stream = leg.stream;
  request.repaint = ctx.frame_ready;
  request.switches = ctx.options.switches.media;
  auto built = decode::build_video_playout(request, leg.excluded_decoders, leg.recovery.window);
  if (!built) {
    runtime::log_event(kLogTarget, warn, "decoder start failed", kv("stream", leg.stream),
                       kv("err", built.error().text));
    leg.recovery.window.gave_up = true;
    if (built.error().unsupported_codec) {
      leg.view.state = playback::UnsupportedCodec{std::string(*built.error().unsupported_codec)};
      leg.view.failure = "decoder_unavailable";
    } else if (!std::holds_alternative<playback::UnsupportedCodec>(leg.view.state)) {
      leg.view.state = playback::Error{std::string(kDecodeFailedText)};
      leg.view.failure = "decoder_start_failed";
    }
    return false;
  }
  leg.view.codec = std::string(built->codec_display);
  leg.view.decoder = built->decoder_label;
  leg.view.software_notice = built->software_notice;
  leg.view.frame_slot = built->playout.slot;
  leg.view.decoded_frames = built->playout.frames_decoded;
  leg.view.latency_trace = built->playout.trace;
  if (built->software_notice) push_notice(ctx.state, *built->software_notice);
  leg.replay.set_codec(built->codec);
  leg.video.emplace(WatchVideo{std::move(built->playout), built->decoder_label, built->hardware});
  if (auto watched = decode::watch_pipeline_bus(leg.video->playout); !watched)
    runtime::log_event(kLogTarget, warn, "barramento do decodificador", kv("err", watched.error()));
  decode::reorder_reset(leg.reorder, leg.low_latency);
  client::request_keyframe(*leg.peer);
  return true;
}

// The sender's capture instant from the packet's absolute-capture-time extension (NTP UQ32.32), if it has one.
std::optional<runtime::WallTime> capture_wall_time(const rtc::ExtensionValues& ext) {
  constexpr std::uint64_t kNtpUnixOffset = 2208988800ULL;
  if (!ext.abs_capture_time) return std::nullopt;
  const std::uint64_t ntp = ext.abs_capture_time->ntp;
  const std::uint64_t seconds = ntp >> 32;
  if (seconds < kNtpUnixOffset) return std::nullopt;
  const auto nanos = static_cast<std::int64_t>(((ntp & 0xFFFFFFFFULL) * 1'000'000'000ULL) >> 32);
  return runtime::WallTime{} + std::chrono::seconds(seconds - kNtpUnixOffset) +
         std::chrono::duration_cast<runtime::WallTime::duration>(std::chrono::nanoseconds(nanos));
}

void feed_decoder(WatchLeg& leg, std::vector<decode::RtpBytes> released, MonoTime now) {
  for (auto& bytes : released) {
    if (!leg.video) return;
    if (!decode::push_rtp(leg.video->playout, std::move(bytes))) {
      stop_video_decoder(leg, "decoder_flow_failed", true, now);
      return;
    }
  }
}

void on_video_packet(SessionContext& ctx, WatchLeg& leg, WatchLegPass& pass, const rtc::RtpPacket& p) {
  const MonoTime now = ctx.clock.now();
  if (!leg.newest_video_rtp_ts || static_cast<std::int32_t>(p.timestamp - *leg.newest_video_rtp_ts) > 0)
    leg.newest_video_rtp_ts = p.timestamp;
  leg.view.packets += 1;
  if (p.marker) leg.frames += 1;
  if (leg.keyframe_rtp_ts != p.timestamp &&
      payload_starts_keyframe(client::codec_by_pt(*leg.peer, p.pt), p.payload.span())) {
    leg.keyframe_rtp_ts = p.timestamp;
    leg.view.keyframes += 1;
  }
  leg.video_bytes += p.payload.size() + 12;
  if (leg.recovery.decoder_failed()) return;

  if (leg.video && p.pt != leg.video->playout.payload_type) {
    const auto codec = client::codec_by_pt(*leg.peer, p.pt);
    if (!payload_starts_keyframe(codec, p.payload.span())) return;
    runtime::log_event(kLogTarget, info, "payload novo: decodificador refeito", kv("stream", leg.stream),
                       kv("pt", p.pt));
    leg.video.reset();
  }
  if (!leg.video) {
    const bool built = build_watch_pipeline(ctx, leg, p.pt);
    pass.dirty = true;
    if (!built) return;
    pass.first_start = !leg.started;
  }
  if (const auto& trace = leg.video->playout.trace; trace && trace->enabled())
    latency_trace::viewer_note_packet(*trace, p.timestamp, p.marker, static_cast<std::uint32_t>(p.payload.size() + 12),
                                      capture_wall_time(p.ext), now, ctx.clock.wall_now());
  // After the build, which gives the buffer its codec, so the packet that opened the stream is kept.
  leg.replay.push_video(now, p.seq, p.timestamp, p.marker, p.payload, ctx.clip_length);
  // The AV1 depayloader takes OBUs without their size fields.
  std::optional<std::vector<std::uint8_t>> rewritten;
  if (leg.replay.codec == settings::VideoCodec::Av1) rewritten = clip::av1_obu_elements(p.payload.span());
  auto bytes = decode::build_rtp_packet(p.pt, p.marker, p.seq, p.timestamp, p.ssrc,
                                        rewritten ? std::span<const std::uint8_t>(*rewritten) : p.payload.span());
  auto& gate = *leg.video->playout.gate;
  const bool keyframe_wanted = playout::take_gap_seen(gate);
  const bool awaiting = gate.awaiting_keyframe.load();
  feed_decoder(leg, decode::reorder_push(leg.reorder, std::move(bytes), now), now);
  if (keyframe_wanted || (awaiting && leg.low_latency)) request_keyframe_throttled(leg, now);
}

void on_audio_packet(SessionContext& ctx, WatchLeg& leg, WatchLegPass& pass, const rtc::RtpPacket& p) {
  const MonoTime now = ctx.clock.now();
  leg.replay.push_audio(now, p.seq, p.timestamp, p.marker, p.payload, ctx.clip_length);
  if (!leg.audio && !leg.audio_unavailable && recovery::restart_allowed(leg.audio_backoff, now)) {
    auto started = decode::start_audio_playout(p.pt, leg.clock);
    if (started) {
      g_object_set(started->volume.get(), "mute", leg.view.muted ? TRUE : FALSE, "volume",
                   static_cast<double>(std::clamp(leg.view.volume, 0.0F, 1.0F)), nullptr);
      leg.audio.emplace(std::move(*started));
      if (auto watched = decode::watch_pipeline_bus(*leg.audio); !watched)
        runtime::log_event(kLogTarget, warn, "barramento do áudio", kv("err", watched.error()));
      recovery::note_started(leg.audio_backoff, now);
      leg.audio_started_at = now;
      leg.lipsync.anchor_offset_ns = 0;
      leg.lipsync.anchor_strikes = 0;
      leg.lipsync.anchor_cooldown = 0;
      leg.max_audio_lead_ms.reset();
      leg.view.audio_playing = true;
      pass.dirty = true;
    } else {
      std::optional<std::chrono::nanoseconds> delay;
      if (std::holds_alternative<media::pipeline_error::Start>(started.error().v)) {
        delay = recovery::reception_restart_backoff(leg.audio_backoff, now);
      } else {
        leg.audio_unavailable = true;
      }
      pass.audio_notice = std::pair{media::pipeline_error_to_string(started.error()), delay};
    }
  }
  if (leg.audio) {
    auto bytes = decode::build_rtp_packet(p.pt, p.marker, p.seq, p.timestamp, p.ssrc, p.payload.span());
    if (!decode::push_rtp(*leg.audio, std::move(bytes))) {
      auto delay = stop_audio_playout(leg, now);
      pass.audio_notice = std::pair{std::string("pipeline parado (pacote recusado)"), delay};
    } else if (auto lead =
                   decode::audio_playout_offset_ms(*leg.audio, p.timestamp, decode::pipeline_running_time(leg.clock))) {
      leg.max_audio_lead_ms = std::max(leg.max_audio_lead_ms.value_or(*lead), *lead);
    }
  }
  leg.audio_bytes += p.payload.size() + 12;
  leg.last_audio_rtp_ts = p.timestamp;
}

std::optional<protocol::RoutePath> route_path_of(const SessionContext& ctx, const WatchLeg& leg) {
  if (!leg.direct_route) return std::nullopt;
  const bool supervisor = ctx.room.supervisor;
  const auto policy = relay_policy(supervisor, ctx.options.switches);
  if (policy == 2) return protocol::RoutePath::Direct;
  if (policy == 1) return protocol::RoutePath::Relay;
  return client::remote_is_relayed(*leg.peer) ? protocol::RoutePath::Relay : protocol::RoutePath::Direct;
}

void on_engine_event(SessionContext& ctx, WatchLeg& leg, WatchLegPass& pass, const rtc::Event& event) {
  std::visit(overloaded{
                 [&](const rtc::Connected&) { pass.connected = true; },
                 [&](const rtc::IceConnectionStateChange& e) {
                   if (e.state != rtc::IceConnectionState::Disconnected) return;
                   if (!leg.started || !leg.direct_route || leg.direct_route->loss_reported) return;
                   leg.direct_route->loss_reported = true;
                   pass.direct_loss = leg.direct_route->epoch;
                 },
                 [&](const rtc::MediaAdded&) {},
                 [&](const rtc::MediaChanged&) {},
                 [&](const rtc::ChannelOpen&) {
                   if (!leg.view.control) return;
                   leg.view.control->channels_open = leg.peer->channels[0] && leg.peer->channels[0]->open &&
                                                     leg.peer->channels[1] && leg.peer->channels[1]->open;
                   pass.dirty = true;
                 },
                 [&](const rtc::ChannelClose&) {
                   if (!leg.view.control) return;
                   leg.view.control->channels_open = false;
                   pass.dirty = true;
                 },
                 [&](const rtc::ChannelData& d) {
                   if (!client::channel_role(*leg.peer, d.id)) return;
                   on_host_control_message(ctx, leg, pass, d.bytes);
                 },
                 [&](const rtc::ChannelBufferedAmountLow&) {},
                 [&](const rtc::PeerStats& s) {
                   if (!s.rtt) return;
                   leg.view.rtt_ms = std::chrono::duration<float, std::milli>(*s.rtt).count();
                   pass.dirty = true;
                 },
                 [&](const rtc::MediaIngressStats& s) {
                   const float loss = s.loss.value_or(0.0F) * 100.0F;
                   if (s.rtt) leg.view.rtt_ms = std::chrono::duration<float, std::milli>(*s.rtt).count();
                   if (leg.peer->audio_mid && s.mid == *leg.peer->audio_mid) {
                     leg.view.audio_loss_pct = loss;
                     leg.view.audio_jitter_ms = static_cast<float>(s.jitter / 48.0);
                     leg.view.audio_nacks = s.nacks_sent;
                   } else {
                     leg.view.loss_pct = loss;
                     leg.view.jitter_ms = static_cast<float>(s.jitter / 90.0);
                     leg.view.nacks = s.nacks_sent;
                     leg.view.plis = s.plis_sent;
                   }
                   pass.dirty = true;
                 },
                 [&](const rtc::MediaEgressStats&) {},
                 [&](const rtc::EgressBitrateEstimate&) {},
                 [&](const rtc::KeyframeRequest&) {},
                 [&](const rtc::RtpPacket& p) { on_watch_rtp_packet(ctx, leg, pass, p); },
             },
             event);
}

}  // namespace

WatchLeg::WatchLeg(SessionId stream_id, MonoTime now, bool low)
    : stream(stream_id),
      since(now),
      low_latency(low),
      clock(decode::make_receive_clock(low)),
      recovery(now),
      fps_mark{now, 0},
      received_fps_mark{now, 0},
      bitrate_at(now),
      stats_tick_at(now) {
  view.member = stream_id;
  view.low_latency = low;
  decode::reorder_reset(reorder, low);
  lipsync.reanchor_threshold_ms = low ? 20 : 80;
}

void publish_views(SessionContext& ctx) {
  publish_member_views(ctx.state, current_member_views(ctx));
}

asio::awaitable<std::expected<void, SessionError>> watch_stream(SessionContext& ctx, SessionId stream,
                                                                bool requested_low_latency) {
  using Result = std::expected<void, SessionError>;
  if (!ctx.joined_info || !ctx.ws) co_return std::unexpected(error::WsClosed{});
  if (ctx.joined_info->own_session == stream) {
    push_notice(ctx.state, "não dá para assistir a própria transmissão");
    co_return Result{};
  }
  if (ctx.watch_legs.contains(stream)) {
    push_notice(ctx.state, fmt::format("já está assistindo {}", member_label(ctx.room, stream)));
    co_return Result{};
  }
  auto announced = ctx.announced_low_latency.find(stream);
  const bool announces = announced != ctx.announced_low_latency.end() && announced->second;
  const bool low_latency = requested_low_latency && announces;

  const auto server = ctx.joined_info->server;
  const auto target = socket_addr_of(server.address(), server.port());
  auto local = udp_connect(target);
  if (!local) co_return std::unexpected(error::Io{local.error()});
  auto peer = co_await client::new_peer(client::build_rtc(!low_latency), *local, true, ctx.clock.now());
  if (!peer) co_return std::unexpected(error::Leg{peer.error()});

  const bool reception_updates = ctx.room.reception_updates;
  std::optional<std::uint64_t> attempt;
  if (reception_updates) attempt = next_watch_attempt.fetch_add(1);

  const MonoTime now = ctx.clock.now();
  ctx.watch_legs.erase(stream);
  auto [it, inserted] = ctx.watch_legs.try_emplace(stream, stream, now, low_latency);
  WatchLeg& leg = it->second;
  leg.requested_low_latency = requested_low_latency;
  leg.watch_attempt = attempt;
  leg.member_identity = identity_of(ctx, stream);
  leg.peer.emplace(std::move(*peer));
  const auto executor = co_await asio::this_coro::executor;
  leg.readers =
      spawn_socket_readers(executor, ctx.clock, leg_kind::Watch{stream}, *leg.peer, datagram_queue(ctx, executor));
  restore_control_channel(ctx, stream);
  publish_views(ctx);

  const protocol::ClientMessage message = cm::Watch{attempt, stream, std::nullopt};
  if (auto sent = co_await send_to_server(ctx, message); !sent) co_return std::unexpected(std::move(sent.error()));
  std::string suffix;
  if (low_latency) {
    suffix = " (modo controle remoto)";
  } else if (requested_low_latency) {
    suffix = " (com jitter buffer: a transmissão não anuncia baixa latência)";
  }
  push_notice(ctx.state, fmt::format("pedindo para assistir {}{}", member_label(ctx.room, stream), suffix));
  co_return Result{};
}

asio::awaitable<void> unwatch_stream(SessionContext& ctx, SessionId stream, bool tell_server) {
  auto it = ctx.watch_legs.find(stream);
  if (it == ctx.watch_legs.end()) co_return;
  ctx.watch_legs.erase(it);
  remove_control_ask(ctx, stream);
  publish_views(ctx);
  if (tell_server && ctx.ws) {
    const protocol::ClientMessage message = cm::Unwatch{stream};
    if (auto sent = co_await send_to_server(ctx, message); !sent)
      push_notice(ctx.state, fmt::format("unwatch não enviado: {}", sent.error()));
  }
  push_notice(ctx.state, fmt::format("parou de assistir {}", member_label(ctx.room, stream)));
}

void unwatch_all(SessionContext& ctx) {
  std::vector<SessionId> streams;
  for (const auto& [stream, leg] : ctx.watch_legs)
    streams.push_back(stream);
  for (auto stream : streams) {
    ctx.watch_legs.erase(stream);
    remove_control_ask(ctx, stream);
    push_notice(ctx.state, fmt::format("parou de assistir {}", member_label(ctx.room, stream)));
  }
  const bool had_parked = !ctx.parked.empty();
  ctx.parked.clear();
  if (!streams.empty() || had_parked) publish_views(ctx);
}

void park_watch(SessionContext& ctx, SessionId stream, std::string_view reason) {
  auto it = ctx.watch_legs.find(stream);
  if (it == ctx.watch_legs.end()) return;
  if (!it->second.member_identity) {
    ctx.watch_legs.erase(it);
    publish_views(ctx);
    return;
  }
  const auto& leg = it->second;
  MemberView view = leg.view;
  view.state = playback::Waiting{leg.member_identity->second};
  view.frame_slot.reset();
  view.decoded_frames.reset();
  view.latency_trace.reset();
  // The control channel ends with the leg: a waiting tile is no longer controlled and has no host pointer.
  view.control.reset();
  view.cursor.reset();
  const std::string name = leg.member_identity->second;
  ParkedWatch parked{resume_entry(stream, leg), ctx.clock.now(), std::move(view)};
  ctx.watch_legs.erase(it);
  remove_control_ask(ctx, stream);
  ctx.parked.push_back(std::move(parked));
  push_notice(ctx.state, fmt::format("{} {}: o bloco espera {} s por ele", name, reason, kParkedWatchWait.count()));
  publish_views(ctx);
}

asio::awaitable<void> resume_watch(SessionContext& ctx, ParkedWatch parked, SessionId new_stream) {
  const std::string name = parked.entry.identity ? parked.entry.identity->second : member_label(ctx.room, new_stream);
  auto watched = co_await watch_stream(ctx, new_stream, parked.entry.low_latency);
  if (!watched) {
    push_notice(ctx.state, fmt::format("não foi possível voltar a assistir {}: {}", name, watched.error()));
    co_await unwatch_stream(ctx, new_stream, false);
    co_return;
  }
  if (auto it = ctx.watch_legs.find(new_stream); it != ctx.watch_legs.end()) {
    auto& leg = it->second;
    leg.view.muted = parked.entry.muted;
    leg.view.volume = parked.entry.volume;
    leg.view.max_height = parked.entry.max_height;
    leg.since = parked.entry.since;
  }
  if (parked.entry.max_height) {
    const protocol::ClientMessage message = cm::SetLayer{new_stream, parked.entry.max_height};
    if (auto sent = co_await send_to_server(ctx, message); !sent)
      runtime::log_event(kLogTarget, warn, "set_layer na retomada", kv("err", fmt::format("{}", sent.error())));
  }
  ctx.resume_counter += 1;
  push_watch_rename(ctx, ctx.resume_counter, parked.entry.member, new_stream);
  push_notice(ctx.state, fmt::format("voltando a assistir {}", name));
  publish_views(ctx);
}

void expire_parked_watches(SessionContext& ctx, MonoTime now) {
  const auto gone = take_expired_parked_watches(ctx.parked, now);
  for (const auto& p : gone)
    push_notice(ctx.state,
                fmt::format("{} não voltou: parou de assistir",
                            p.entry.identity ? p.entry.identity->second : fmt::format("membro {}", p.entry.member)));
  if (!gone.empty()) publish_views(ctx);
}

std::optional<std::size_t> queue_position_of(const std::deque<PendingEcho>& queue, std::uint32_t sequence) {
  for (std::size_t i = 0; i < queue.size(); ++i)
    if (queue[i].sequence == sequence) return i;
  return std::nullopt;
}

std::shared_ptr<CursorShape> cursor_shape_record(const protocol::control::CursorShape& message) {
  // The PNG header's own size (IHDR right after the signature) decides, not the message's fields: a small
  // message can inflate into a huge picture.
  const auto& png = message.png;
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin()) ||
      !std::equal(png.begin() + 12, png.begin() + 16, "IHDR")) {
    runtime::log_event(kLogTarget, warn, "cursor do host ilegível: descartado");
    return nullptr;
  }
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           std::uint32_t{png[at + 3]};
  };
  const std::uint32_t width = be32(16);
  const std::uint32_t height = be32(20);
  if (width == 0 || height == 0 || width > kMaxCursorSide || height > kMaxCursorSide) {
    runtime::log_event(kLogTarget, warn, "cursor do host grande demais: descartado", kv("width", width),
                       kv("height", height));
    return nullptr;
  }
  return std::make_shared<CursorShape>(message);
}

bool payload_starts_keyframe(client::CodecKind codec, std::span<const std::uint8_t> payload) {
  if (payload.empty()) return false;
  switch (codec) {
    case client::CodecKind::H264: {
      const std::uint8_t type = payload[0] & 0x1F;
      if (type == 5 || type == 7) return true;
      if (type == 24 && payload.size() > 3) return (payload[3] & 0x1F) == 7 || (payload[3] & 0x1F) == 5;
      if (type == 28 && payload.size() > 1) return (payload[1] & 0x80) && ((payload[1] & 0x1F) == 5);
      return false;
    }
    case client::CodecKind::H265: {
      if (payload.size() < 3) return false;
      std::uint8_t type = (payload[0] >> 1) & 0x3F;
      if (type == 49) {
        if (!(payload[2] & 0x80)) return false;
        type = payload[2] & 0x3F;
      } else if (type == 48 && payload.size() > 4) {
        type = (payload[4] >> 1) & 0x3F;
      }
      return (type >= 16 && type <= 21) || type == 32 || type == 33 || type == 34;
    }
    case client::CodecKind::Vp8: {
      // Payload descriptor, then the frame tag whose lowest bit is 0 on a keyframe (RFC 7741).
      std::size_t at = 1;
      if (!(payload[0] & 0x10)) return false;  // not the start of a partition
      if (payload[0] & 0x80) {
        if (payload.size() < 2) return false;
        const std::uint8_t x = payload[1];
        at = 2;
        if (x & 0x80) at += (payload.size() > 2 && (payload[2] & 0x80)) ? 2 : 1;
        if (x & 0x40) at += 1;
        if (x & 0x30) at += 1;
      }
      return at < payload.size() && !(payload[at] & 0x01);
    }
    case client::CodecKind::Vp9:
      // B (start of frame) set and P (inter-picture) clear (RFC 9628).
      return (payload[0] & 0x08) && !(payload[0] & 0x40);
    default:
      return false;
  }
}

void on_host_control_message(SessionContext& ctx, WatchLeg& leg, WatchLegPass& pass,
                             std::span<const std::uint8_t> bytes) {
  namespace ctl = protocol::control;
  auto decoded = ctl::decode(bytes);
  if (!decoded) {
    runtime::log_event(kLogTarget, debug, "control message ignored", kv("err", fmt::format("{}", decoded.error())),
                       kv("stream", leg.stream));
    return;
  }
  const MonoTime now = ctx.clock.now();
  auto ignored = [&] {
    runtime::log_event(kLogTarget, debug, "control message ignored", kv("stream", leg.stream),
                       kv("msg", ctl::kind_name(decoded->index())));
  };
  auto* control = leg.view.control ? &*leg.view.control : nullptr;
  std::visit(overloaded{
                 [&](const ctl::Ping&) {},
                 [&](const ctl::Pong& m) {
                   if (!leg.control_channel) return;
                   auto& pings = leg.control_channel->pending_pings;
                   auto at = queue_position_of(pings, m.seq);
                   if (!at) return;
                   const auto entry = pings[*at];
                   pings.erase(pings.begin() + static_cast<std::ptrdiff_t>(*at));
                   const auto rtt = now - entry.sent_at;
                   if (control) {
                     control->control_rtt_ms = std::chrono::duration<float, std::milli>(rtt).count();
                     const auto rtt_us = std::chrono::duration_cast<std::chrono::microseconds>(rtt).count();
                     // The host answered half a round trip after the ping left.
                     control->clock_offset_us =
                         static_cast<std::int64_t>(m.reply_us) - (static_cast<std::int64_t>(m.echo_us) + (rtt_us >> 1));
                     control->pongs_received += 1;
                   }
                   pass.dirty = true;
                 },
                 [&](const ctl::KeyDown&) { ignored(); },
                 [&](const ctl::KeyUp&) { ignored(); },
                 [&](const ctl::MouseMove&) { ignored(); },
                 [&](const ctl::MouseAbs&) { ignored(); },
                 [&](const ctl::Button&) { ignored(); },
                 [&](const ctl::Wheel&) { ignored(); },
                 [&](const ctl::ReleaseAll&) { ignored(); },
                 [&](const ctl::SwitchMonitor&) { ignored(); },
                 [&](const ctl::Gamepad&) { ignored(); },
                 [&](const ctl::Text&) { ignored(); },
                 [&](const ctl::Injected& m) {
                   if (!leg.control_channel) return;
                   auto& inputs = leg.control_channel->pending_inputs;
                   auto at = queue_position_of(inputs, m.seq);
                   if (!at) return;
                   const auto entry = inputs[*at];
                   inputs.erase(inputs.begin() + static_cast<std::ptrdiff_t>(*at));
                   if (control && control->clock_offset_us) {
                     const std::int64_t inject_us = static_cast<std::int64_t>(m.taken_us) - *control->clock_offset_us;
                     const float ms =
                         static_cast<float>(inject_us - static_cast<std::int64_t>(entry.sent_us)) / 1000.0F;
                     leg.control_channel->input_latency_ms.push_back(ms);
                     telemetry_log::record(nlohmann::json{{"kind", "input_injected"},
                                                          {"stream", leg.stream},
                                                          {"seq", m.seq},
                                                          {"t_sent_us", entry.sent_us},
                                                          {"t_inject_host_us", m.taken_us},
                                                          {"t_inject_us", inject_us},
                                                          {"ms", {{"guest_to_inject", ms}}}});
                   }
                   if (control) control->inputs_injected += 1;
                   pass.dirty = true;
                 },
                 [&](const ctl::Rumble& m) {
                   if (leg.control_channel && leg.control_channel->gamepad_reader)
                     leg.control_channel->gamepad_reader->rumble(m.pad, m.strong, m.weak);
                 },
                 [&](const ctl::GamepadUnavailable& m) {
                   if (!control) return;
                   const auto reason = static_cast<std::uint8_t>(m.reason);
                   if (control->gamepad_fault == 255) pass.gamepad_notices.push_back(reason);
                   control->gamepad_fault = reason;
                   pass.dirty = true;
                 },
                 [&](const ctl::InputBlocked& m) {
                   if (!control) return;
                   control->input_blocked = m.blocked ? 1 : 0;
                   pass.dirty = true;
                 },
                 [&](const ctl::InputRefused& m) {
                   const std::uint8_t value = m.filtered ? 1 : 0;
                   if (control) {
                     control->last_refusal = std::pair{value, now};
                     control->input_refusals += 1;
                     pass.dirty = true;
                   }
                   runtime::log_event(kLogTarget, info, "o host recusou a entrada", kv("stream", leg.stream),
                                      kv("reason", value));
                 },
                 [&](const ctl::HostStats& m) {
                   if (!control) return;
                   control->host_stats = std::pair{m.stats, now};
                   pass.dirty = true;
                 },
                 [&](const ctl::CursorPos& m) {
                   if (!leg.view.cursor) leg.view.cursor.emplace();
                   leg.view.cursor->x = m.x;
                   leg.view.cursor->y = m.y;
                   leg.view.cursor->flags = static_cast<std::uint8_t>((m.inside ? 1 : 0) | (m.visible ? 2 : 0));
                   if (control) control->cursor_flags = leg.view.cursor->flags;
                   pass.dirty = true;
                 },
                 [&](const ctl::CursorShape& m) {
                   auto record = cursor_shape_record(m);
                   if (!record) return;
                   if (!leg.view.cursor) leg.view.cursor.emplace();
                   leg.view.cursor->shape = std::move(record);
                   if (control) control->cursor_shape_serial = m.serial;
                   pass.dirty = true;
                 },
             },
             *decoded);
}

void on_watch_rtp_packet(SessionContext& ctx, WatchLeg& leg, WatchLegPass& pass, const rtc::RtpPacket& packet) {
  const bool audio = client::codec_by_pt(*leg.peer, packet.pt) == client::CodecKind::Opus;
  if (packet.last_sr) {
    // The sender report ties its RTP clock to the sender's wall clock, which audio and video share.
    const std::uint64_t ntp = packet.last_sr->ntp;
    const auto at =
        std::chrono::seconds(ntp >> 32) + std::chrono::nanoseconds(((ntp & 0xFFFFFFFFULL) * 1'000'000'000ULL) >> 32);
    playout::RtpClockReference ref{MonoTime(std::chrono::duration_cast<MonoTime::duration>(at)),
                                   packet.last_sr->rtp_time, audio ? 48000u : 90000u};
    (audio ? leg.audio_timing : leg.video_timing) = ref;
  }
  if (audio) {
    on_audio_packet(ctx, leg, pass, packet);
  } else {
    on_video_packet(ctx, leg, pass, packet);
  }
}

std::chrono::nanoseconds stop_audio_playout(WatchLeg& leg, MonoTime now) {
  if (leg.audio) {
    gst_app_src_end_of_stream(GST_APP_SRC(leg.audio->source.get()));
    leg.audio.reset();
    leg.view.audio_level.reset();
    leg.view.audio_playing = false;
  }
  return recovery::reception_restart_backoff(leg.audio_backoff, now);
}

void stop_video_decoder(WatchLeg& leg, std::string_view failure, bool exclude, MonoTime now) {
  if (leg.recovery.decoder_failed()) return;
  if (leg.video) {
    const std::string name(leg.video->playout.decoder.element);
    if (exclude &&
        std::find(leg.excluded_decoders.begin(), leg.excluded_decoders.end(), name) == leg.excluded_decoders.end())
      leg.excluded_decoders.push_back(name);
    leg.video.reset();
  }
  leg.view.failure = failure;
  if (leg.recovery.rebuild(now) == RecoveryAction::Rebuild) {
    leg.view.state = playback::Recovering{};
    if (leg.peer) client::request_keyframe(*leg.peer);
  } else {
    leg.view.state = playback::Error{std::string(kResumeFailedText)};
  }
}

void request_keyframe_throttled(WatchLeg& leg, MonoTime now) {
  const auto spacing = leg.low_latency ? std::chrono::milliseconds(100) : std::chrono::milliseconds(500);
  if (leg.last_keyframe_request && now - *leg.last_keyframe_request < spacing) return;
  leg.last_keyframe_request = now;
  if (leg.peer) client::request_keyframe(*leg.peer);
}

void release_reordered(SessionContext& ctx, MonoTime now) {
  for (auto& [stream, leg] : ctx.watch_legs) {
    std::vector<decode::RtpBytes> due;
    decode::reorder_release_due(leg.reorder, now, due);
    if (!due.empty()) feed_decoder(leg, std::move(due), now);
  }
}

asio::awaitable<std::expected<std::optional<rtc::Instant>, SessionError>> drive_watch_leg(SessionContext& ctx,
                                                                                          SessionId stream) {
  using Result = std::expected<std::optional<rtc::Instant>, SessionError>;
  WatchLegPass pass;
  auto found = ctx.watch_legs.find(stream);
  if (found == ctx.watch_legs.end() || !found->second.peer) co_return Result(std::nullopt);

  enum class End { Instant, Closed, Failed } end = End::Instant;
  rtc::Instant wake{};
  std::string failure;
  for (;;) {
    // The leg may go while a send waits; look it up again each time.
    auto it = ctx.watch_legs.find(stream);
    if (it == ctx.watch_legs.end()) co_return Result(std::nullopt);
    auto out = co_await client::drive_peer(*it->second.peer, ctx.clock.now(), kWatchSendTimeout);
    it = ctx.watch_legs.find(stream);
    if (it == ctx.watch_legs.end()) co_return Result(std::nullopt);
    WatchLeg& leg = it->second;
    if (!out) {
      end = End::Failed;
      failure = fmt::format("{}", out.error());
      break;
    }
    if (auto* failed = std::get_if<client::DriveOutcome::SendFailed>(&out->value)) {
      runtime::log_event(kLogTarget, warn, "envio na perna de assistir", kv("err", failed->error.message()),
                         kv("to", failed->destination.to_string()), kv("stream", stream));
      continue;
    }
    if (auto* event = std::get_if<client::DriveOutcome::Event>(&out->value)) {
      on_engine_event(ctx, leg, pass, event->event);
      continue;
    }
    if (auto* until = std::get_if<client::DriveOutcome::WaitUntil>(&out->value)) {
      wake = until->at;
      break;
    }
    end = End::Closed;
    break;
  }

  const std::string member = member_label(ctx.room, stream);
  if (pass.audio_notice) {
    if (pass.audio_notice->second) {
      push_notice(ctx.state,
                  fmt::format("áudio de {} parou: {}; nova tentativa em {} s", member, pass.audio_notice->first,
                              std::chrono::duration_cast<std::chrono::seconds>(*pass.audio_notice->second).count()));
    } else {
      push_notice(ctx.state, fmt::format("áudio de {} indisponível: {}", member, pass.audio_notice->first));
    }
  }
  if (pass.direct_loss) {
    const bool sfu = ctx.room.room_sfu;
    push_notice(ctx.state, fmt::format("conexão direta com {} perdida (época {}): {}", member, *pass.direct_loss,
                                       sfu ? "indo para o SFU" : "sem servidor de mídia neste servidor do Discord"));
    const protocol::ClientMessage message = cm::P2pFailed{stream, *pass.direct_loss};
    if (auto sent = co_await send_to_server(ctx, message); !sent) co_return std::unexpected(std::move(sent.error()));
  }
  if (pass.connected) push_notice(ctx.state, fmt::format("mídia de {} conectada", member));
  if (pass.first_start) {
    if (auto it = ctx.watch_legs.find(stream); it != ctx.watch_legs.end()) {
      auto& leg = it->second;
      leg.started = true;
      std::string decoder;
      if (leg.video)
        decoder =
            fmt::format("{} ({})", leg.video->playout.decoder.element, leg.video->hardware ? "hardware" : "software");
      push_notice(ctx.state, fmt::format("assistindo {}: {} com {}", member, leg.view.codec.value_or(""), decoder));
      if (leg.route_epoch) {
        auto path = route_path_of(ctx, leg);
        const protocol::ClientMessage message = cm::RouteConnected{stream, *leg.route_epoch, path};
        if (auto sent = co_await send_to_server(ctx, message); !sent)
          co_return std::unexpected(std::move(sent.error()));
      }
    }
  }
  for (auto reason : pass.gamepad_notices)
    push_notice(ctx.state,
                fmt::format("{} não aplica o seu controle de jogo: {}", member, gamepad_reason_text(reason)));

  const auto later = ctx.clock.now() + std::chrono::seconds(1);
  switch (end) {
    case End::Failed:
      push_notice(ctx.state, fmt::format("erro ao assistir {}: {}", member, failure));
      co_await unwatch_stream(ctx, stream, true);
      co_return Result(later);
    case End::Closed:
      push_notice(ctx.state, fmt::format("conexão de mídia com {} encerrada", member));
      co_await unwatch_stream(ctx, stream, true);
      co_return Result(later);
    case End::Instant:
      break;
  }
  if (pass.dirty) publish_views(ctx);
  if (auto it = ctx.watch_legs.find(stream); it != ctx.watch_legs.end()) it->second.wake_at = wake;
  co_return Result(wake);
}

}  // namespace zorvane::session
