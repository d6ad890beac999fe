#include "app/session/periodic_stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/diag/host_latency_trace.hpp"
#include "app/diag/latency_trace.hpp"
#include "app/diag/telemetry_log.hpp"
#include "app/media/encoders.hpp"
#include "app/media/gst_ref.hpp"
#include "app/media/pipeline.hpp"
#include "app/media/reception_stats.hpp"
#include "app/runtime/logging.hpp"
#include "app/session/bitrate.hpp"
#include "app/session/host_control.hpp"
#include "app/session/member_texts.hpp"
#include "app/session/state_writers.hpp"
#include "client/peer_drive.hpp"
#include "client/peer_media.hpp"
#include "protocol/texts.hpp"

namespace zorvane::session {
namespace {

using runtime::kv;

std::uint64_t saturating_rate(double bits_per_second) {
  if (!(bits_per_second > 0)) return 0;
  if (bits_per_second >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bits_per_second);
}

std::optional<std::uint16_t> tenths(std::optional<float> ms) {
  if (!ms) return std::nullopt;
  return telemetry_log::optional_u16(*ms * 10.0F);
}

std::string first_element(const LiveTransmission& live, std::string_view base) {
  if (live.rids.size() >= 2) return fmt::format("{}_{}", base, live.rids.front());
  return std::string(base);
}

media::MiniRef<GstCaps> sink_caps(GstElement* pipeline, const std::string& element) {
  auto e = media::find_element(pipeline, element);
  if (!e) return {};
  auto pad = media::static_pad(e.get(), "sink");
  if (!pad) return {};
  return media::MiniRef<GstCaps>::adopt(gst_pad_get_current_caps(pad.get()));
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> sent_size(const LiveTransmission& live) {
  auto caps = sink_caps(live.capture.pipeline.get(), first_element(live, "pay"));
  if (!caps || gst_caps_get_size(caps.get()) == 0) return std::nullopt;
  const GstStructure* st = gst_caps_get_structure(caps.get(), 0);
  gint w = 0;
  gint h = 0;
  if (!gst_structure_get_int(st, "width", &w) || !gst_structure_get_int(st, "height", &h) || w <= 0 || h <= 0)
    return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::optional<float> stage_ms(const std::optional<latency_trace::LatencySummary>& summary, std::string_view name,
                              bool p95) {
  if (!summary) return std::nullopt;
  auto stage = latency_trace::find_stage(*summary, name);
  if (!stage) return std::nullopt;
  return p95 ? stage->p95 : stage->p50;
}

bool same_color(const protocol::ColorSpec& a, const protocol::ColorSpec& b) {
  return a.depth == b.depth && a.primaries == b.primaries && a.transfer == b.transfer && a.matrix == b.matrix &&
         a.range == b.range && a.chroma == b.chroma;
}

}  // namespace

protocol::HostWindowStats host_window_stats(double window_secs, std::uint32_t target_fps, std::uint64_t frames,
                                            std::uint64_t drops, std::uint64_t bitrate_bps,
                                            std::optional<float> encode_p50_ms, std::optional<float> host_p50_ms,
                                            std::optional<float> host_p95_ms, double send_wait_secs,
                                            std::optional<float> loss_pct, std::optional<float> rtt_ms,
                                            std::uint64_t keyframe_requests) {
  protocol::HostWindowStats h;
  h.window_ms =
      telemetry_log::saturate_u16(static_cast<std::uint64_t>(std::llround(std::max(0.0, window_secs) * 1000)));
  h.target_fps = telemetry_log::saturate_u16(target_fps);
  h.sent = telemetry_log::saturate_u16(frames);
  h.dropped_packets = telemetry_log::saturate_u16(drops);
  h.encode_p50 = tenths(encode_p50_ms);
  h.host_p50 = tenths(host_p50_ms);
  h.host_p95 = tenths(host_p95_ms);
  h.send_wait = telemetry_log::optional_u16(static_cast<float>(send_wait_secs * 1000.0 * 10.0));
  h.bitrate_kbps = static_cast<std::uint32_t>(std::min<std::uint64_t>(bitrate_bps / 1000, 0xFFFFFFFFULL));
  if (loss_pct) h.uplink_loss = telemetry_log::optional_u16(*loss_pct * 100.0F);
  if (rtt_ms) h.uplink_rtt = telemetry_log::optional_u16(*rtt_ms * 10.0F);
  h.keyframe_requests = telemetry_log::saturate_u16(keyframe_requests);
  return h;
}

std::optional<protocol::HostWindowStats> window_host_stats(SendStatsWindow& w, const WindowFigures& f,
                                                           const UplinkFacts& facts, MonoTime now) {
  std::optional<float> loss;
  std::optional<float> rtt;
  if (facts.send_stats && facts.send_stats_at && now - *facts.send_stats_at < std::chrono::seconds(5)) {
    loss = facts.send_stats->loss_pct;
    rtt = facts.send_stats->rtt_ms;
  }
  const bool players = facts.players;
  const std::uint64_t keyframes = facts.keyframe_requests;
  const std::uint64_t drops = f.local_drops >= w.prev_local_drops ? f.local_drops - w.prev_local_drops : f.local_drops;
  const std::uint64_t requests =
      keyframes >= w.prev_keyframe_requests ? keyframes - w.prev_keyframe_requests : keyframes;
  w.prev_local_drops = f.local_drops;
  w.prev_keyframe_requests = keyframes;
  if (!players) return std::nullopt;
  return host_window_stats(f.elapsed_secs, f.target_fps, f.frames, drops, f.video_bps, f.encode_p50_ms, f.host_p50_ms,
                           f.host_p95_ms, f.send_wait_secs, loss, rtt, requests);
}

bool send_wait_is_late(rtc::Duration wait) {
  return wait >= std::chrono::milliseconds(200);
}

telemetry_log::SendLegStats send_leg_stats(const SharedSessionState& s) {
  telemetry_log::SendLegStats out;
  out.fps = s.live_fps;
  out.bitrate_bps = s.live_bitrate_bps;
  out.audio_bitrate_bps = s.live_audio_bitrate_bps;
  out.packets = s.live_packets;
  out.local_drops = s.live_dropped;
  out.keyframe_requests = s.live_keyframes;
  out.uplink_kbps = s.uplink_limit_kbps;
  out.encoder = s.live_encoder_label;
  if (s.live && s.own_session) out.published_stream = *s.own_session;
  for (const auto& entry : s.control_players) {
    telemetry_log::StreamHolders holders{entry.stream, {}};
    for (const auto& p : entry.players)
      holders.holders.push_back({p.session, telemetry_log::HolderPermissions{p.keyboard, p.mouse, p.gamepad}});
    out.control_holders.push_back(std::move(holders));
  }
  out.control_received = s.live_control_frames;
  if (s.live) {
    const auto& v = *s.live;
    telemetry_log::SendLive live;
    live.codec = v.codec;
    live.color_intended = v.color_intended;
    live.color_detected = v.color_detected;
    live.target_fps = v.fps;
    live.width = v.width;
    live.height = v.height;
    live.mode = v.mode == static_cast<std::uint8_t>(settings::PresetMode::RemoteControl) ? "remote_control" : "share";
    live.rtt_ms = v.rtt_ms;
    live.loss_pct = v.loss_pct;
    live.nacks = v.nacks;
    live.plis = v.plis;
    for (const auto& [rid, l] : v.layer_stats)
      live.per_layer[rid] = telemetry_log::LayerSendStats{l.bytes, l.packets, l.nacks, l.plis, l.loss_pct, l.rtt_ms};
    live.send_wait_ms = v.send_wait_ms;
    live.latency = v.latency;
    if (v.control_idle) live.control_idle_secs = static_cast<std::uint64_t>(v.control_idle->count());
    live.inputs_injected = v.injected;
    live.input_unexpected = v.input_unexpected;
    live.input_denied = v.input_denied;
    live.keys_held = v.keys_held;
    live.buttons_held = v.buttons_held;
    live.input_blocked = v.input_blocked;
    live.input_self_blocked = v.refused;
    live.input_self_filtered = v.filtered;
    live.gamepads = v.gamepads;
    out.live = std::move(live);
  }
  return out;
}

std::optional<std::chrono::seconds> periodic_leg_stats(SessionContext& ctx, MonoTime now) {
  if (!ctx.live) return std::nullopt;
  auto& live = *ctx.live;
  auto& w = live.stats;
  const double elapsed = std::chrono::duration<double>(now - w.window_start).count();
  if (elapsed < 0.9) return std::nullopt;

  const std::uint64_t video_bps =
      saturating_rate(static_cast<double>(live.video_bytes - w.prev_video_bytes) * 8 / elapsed);
  const std::uint64_t audio_bps =
      saturating_rate(static_cast<double>(live.audio_bytes - w.prev_audio_bytes) * 8 / elapsed);
  const std::uint64_t frames = live.frames_sent - w.prev_frames;
  w.prev_video_bytes = live.video_bytes;
  w.prev_frames = live.frames_sent;
  w.prev_audio_bytes = live.audio_bytes;
  w.window_start = now;

  rtc::Duration wait{};
  if (live.sfu_peer) wait = std::max(wait, client::take_send_queue_delay(*live.sfu_peer, now));
  for (auto& leg : live.viewer_legs)
    wait = std::max(wait, client::take_send_queue_delay(leg.peer, now));
  const double wait_secs = std::chrono::duration<double>(wait).count();
  if (send_wait_is_late(wait))
    runtime::log_event(kLogTarget, spdlog::level::warn, "envio atrasado: pacotes esperando para sair",
                       kv("ms", std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));

  if (!live.control_mode) {
    const auto t = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - live.capture.started).count());
    for (std::size_t i = 0; i < live.capture.keyframes.size(); ++i) {
      auto& mark = *live.capture.keyframes[i];
      const std::uint64_t last = mark.last_ms.load();
      if (t > last && t - last > 2999) {
        runtime::log_event(kLogTarget, spdlog::level::debug, "keyframe periódico forçado", kv("layer", i));
        std::optional<std::string> rid;
        if (i < live.rids.size()) rid = live.rids[i];
        force_keyframe(live.capture.pipeline.get(), live.rids.size(), rid);
        mark.last_ms.store(t);
      }
    }
  }

  const auto size = sent_size(live);
  std::optional<latency_trace::LatencySummary> summary;
  if (live.capture.latency) summary = latency_trace::host_summary(*live.capture.latency, now);
  const auto encode_p50 = stage_ms(summary, "captura → codificado", false);
  const auto host_p50 = stage_ms(summary, "captura → escrito", false);
  const auto host_p95 = stage_ms(summary, "captura → escrito", true);

  const auto own = ctx.joined_info ? std::optional<SessionId>(ctx.joined_info->own_session) : std::nullopt;
  struct Look {
    bool keyboard_or_mouse = false;
    std::optional<protocol::ColorSpec> detected;
    std::optional<protocol::HostWindowStats> host_stats;
  };
  const WindowFigures figures{
      elapsed,          live.description.preset.fps, frames, video_bps, encode_p50, host_p50, host_p95, wait_secs,
      local_drops(live)};
  const auto look = [&] {
    Look l;
    l.detected = live.color_detected;
    if (own) {
      const auto players = players_of(ctx.room, *own);
      l.keyboard_or_mouse =
          std::any_of(players.begin(), players.end(), [](const PlayerEntry& p) { return p.keyboard || p.mouse; });
    }
    const auto& room = ctx.room;
    const UplinkFacts facts{live.send_stats, live.send_stats_at, live.keyframe_requests,
                            room.own_session && has_players(room, *room.own_session)};
    l.host_stats = window_host_stats(w, figures, facts, now);
    return l;
  }();
  if (look.host_stats) {
    auto bytes = protocol::control::encode(protocol::control::HostStats{*look.host_stats});
    if (auto written = write_control(live, 0, client::ChannelSlot::ControlLossy, bytes); !written)
      runtime::log_event(kLogTarget, spdlog::level::debug, "estatísticas do host não enviadas",
                         kv("err", client::peer_error_display(written.error())));
  }

  std::optional<std::chrono::seconds> idle;
  if (look.keyboard_or_mouse) {
    const auto since = live.last_control_input ? now - *live.last_control_input : rtc::Duration{};
    idle = std::chrono::duration_cast<std::chrono::seconds>(since);
  }
  const bool idle_exceeded = idle && ctx.control_idle_limit.count() != 0 && *idle >= ctx.control_idle_limit;

  std::optional<protocol::ColorSpec> newly_detected;
  if (!look.detected || protocol::color_spec_is_unspecified(*look.detected)) {
    if (auto caps = sink_caps(live.capture.pipeline.get(), first_element(live, "enc"))) {
      auto color = decode::color_spec_from_caps(caps.get());
      if (!protocol::color_spec_is_unspecified(color)) newly_detected = color;
    }
  }
  const auto counters = live.injector ? live.injector->counters() : host_input::InjectorCounters{};
  const std::uint64_t rejected = live.rejected_frames;
  const float fps = static_cast<float>(static_cast<double>(frames) / elapsed);
  if (newly_detected) live.color_detected = newly_detected;
  ctx.state.modify([&](SharedSessionState& s) {
    if (s.live) {
      auto& v = *s.live;
      if (size) std::tie(v.width, v.height) = *size;
      v.latency = summary;
      v.send_wait_ms = static_cast<float>(wait_secs * 1000.0);
      if (newly_detected) {
        v.color_detected = newly_detected;
        if (!same_color(*newly_detected, v.color_intended))
          runtime::log_event(kLogTarget, spdlog::level::warn, "cor negociada difere da intenção",
                             kv("intended", protocol::color_spec_display(v.color_intended)),
                             kv("detected", protocol::color_spec_display(*newly_detected)));
      }
      v.injected = counters.injected;
      v.input_denied = counters.denied;
      v.keys_held = counters.keys_held;
      v.buttons_held = counters.buttons_held;
      v.input_blocked = counters.blocked;
      v.refused = counters.refused;
      v.input_unexpected = rejected;
      v.filtered = 0;
      v.gamepads = counters.gamepads;
      v.gamepads_available = counters.pads_available;
      v.cursor_shape_state = counters.cursor_shape_state;
      v.control_idle = idle;
    }
    s.live_fps = fps;
    s.live_bitrate_bps = video_bps;
    s.live_audio_bitrate_bps = audio_bps;
    auto record = telemetry_log::send_record(send_leg_stats(s));
    telemetry_log::record(record);
    s.send_history.push_back(std::move(record));
    while (s.send_history.size() > kSendHistoryRing)
      s.send_history.pop_front();
  });
  if (newly_detected)
    push_notice(ctx.state, fmt::format("sinal no codificador: {}", protocol::color_spec_display(*newly_detected)));
  if (idle_exceeded) return idle;
  return std::nullopt;
}

std::vector<protocol::MediaReportLeg> media_report_legs(std::span<const LegTraffic> legs) {
  std::vector<protocol::MediaReportLeg> report;
  for (const auto& leg : legs) {
    if (report.size() == kMediaReportMaxLegs) break;
    if (leg.sent == 0 && leg.received == 0) continue;
    report.push_back({leg.stream, leg.epoch, leg.peer, leg.route, leg.sent, leg.received});
  }
  return report;
}

protocol::LegRoute report_route(const client::Peer& peer, std::uint8_t policy) {
  if (policy == 2) return protocol::LegRoute::Direct;
  return static_cast<protocol::LegRoute>(client::connection_path(peer));
}

std::vector<protocol::MediaReportLeg> build_media_report(const SessionContext& ctx) {
  const auto own = ctx.room.own_session;
  const bool supervisor = ctx.room.supervisor;
  std::vector<LegTraffic> legs;
  for (const auto& [stream, leg] : ctx.watch_legs) {
    if (!leg.direct_route || !leg.route_epoch || !leg.peer) continue;
    const bool other = !own || stream != *own;
    const auto policy = relay_policy(other && supervisor, ctx.options.switches);
    legs.push_back({stream, *leg.route_epoch, stream, report_route(*leg.peer, policy), leg.peer->bytes_sent,
                    leg.peer->bytes_received});
  }
  if (ctx.live && own) {
    const auto policy = relay_policy(false, ctx.options.switches);
    for (const auto& viewer : ctx.live->viewer_legs)
      legs.push_back({*own, viewer.epoch, viewer.session, report_route(viewer.peer, policy), viewer.peer.bytes_sent,
                      viewer.peer.bytes_received});
  }
  return media_report_legs(legs);
}

}  // namespace zorvane::session
