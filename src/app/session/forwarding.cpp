#include "app/session/forwarding.hpp"

#include <algorithm>

#include "app/diag/host_latency_trace.hpp"
#include "app/diag/latency_trace.hpp"
#include "app/media/encoders.hpp"
#include "app/media/transmission_start.hpp"
#include "app/runtime/logging.hpp"
#include "app/session/bitrate.hpp"
#include "app/session/leg_config.hpp"
#include "app/session/member_texts.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/transmission.hpp"
#include "client/peer_media.hpp"
#include "protocol/ascii.hpp"
#include "rtc/format/keyframe.hpp"

namespace zorvane::session {
namespace {

using runtime::kv;
namespace client_msg = protocol::client;

bool belongs(LayerChoice choice, bool light_packet, std::uint64_t layer) {
  if (light_packet) return choice.kind == LayerChoice::Kind::Light;
  return choice.kind == LayerChoice::Kind::Ladder && choice.index == layer;
}

std::optional<client::CaptureTime> capture_time_of(std::optional<runtime::WallTime> wall) {
  if (!wall) return std::nullopt;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall->time_since_epoch()).count();
  if (ns < 0) return std::nullopt;
  return client::CaptureTime{static_cast<std::uint64_t>(ns / 1'000'000'000),
                             static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

void push_audio(SessionContext& ctx, LiveTransmission& live, const capture::CapturedPacket& packet,
                std::uint32_t rtp_ts, std::uint64_t bytes) {
  bool written = false;
  if (!live.viewer_legs.empty()) {
    for (auto& leg : live.viewer_legs) {
      if (!leg.peer.connected || !leg.audio_pt) continue;
      client::OutgoingPacket out{packet.payload, leg.audio_seq, rtp_ts, packet.marker, *leg.audio_pt, std::nullopt};
      if (client::write_rtp_packet_plain(leg.peer, false, std::move(out), packet.arrival)) {
        ++leg.audio_seq;
        written = true;
      }
    }
  }
  if (live.sfu_peer && live.sfu_peer->connected && live.audio_pt && (live.viewer_legs.empty() || live.sfu_route)) {
    client::OutgoingPacket out{
        packet.payload, live.audio_packets - live.audio_seq_base, rtp_ts, packet.marker, *live.audio_pt, std::nullopt};
    written = client::write_rtp_packet_plain(*live.sfu_peer, false, std::move(out), packet.arrival) || written;
  }
  if (written) {
    ++live.audio_packets;
    live.audio_bytes += bytes;
  }
  (void)ctx;
}

// The clip buffer keeps the top layer's video of the running capture and the audio; a swapped-in capture starts
// the video afresh, so that no clip mixes two pipelines.
void feed_replay(LiveTransmission& live, const capture::CapturedPacket& packet, std::chrono::nanoseconds window) {
  const auto* video = std::get_if<capture::track::Video>(&packet.track);
  if (video == nullptr) {
    live.replay.push_audio(packet.arrival, std::nullopt, packet.rtp_timestamp, packet.marker, packet.payload, window);
    return;
  }
  if (video->layer != 0) return;
  if (live.replay_epoch != packet.epoch) {
    if (live.replay_epoch) live.replay.clear_video();
    live.replay_epoch = packet.epoch;
  }
  live.replay.push_video(packet.arrival, std::nullopt, packet.rtp_timestamp, packet.marker, packet.payload, window);
}

}  // namespace

bool can_switch_decoder(const protocol::Member* member) {
  if (member == nullptr) return false;
  if (!member->platform) return member->client == protocol::ClientKind::Web;
  if (*member->platform == "web" || *member->platform == "android") return true;
  if (!member->version) return false;
  std::string_view v = *member->version;
  v = v.substr(0, v.find_first_of("-+"));
  std::array<std::uint64_t, 3> parts{};
  std::size_t n = 0;
  while (true) {
    const auto dot = v.find('.');
    auto piece = v.substr(0, dot);
    if (n == 3) return false;
    auto value = protocol::parse_decimal(piece, ~0ULL, protocol::LeadingPlus::Refused);
    if (!value) return false;
    parts[n++] = *value;
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  if (n != 3) return false;
  return parts >= std::array<std::uint64_t, 3>{0, 8, 1};
}

std::optional<LayerChoice> lighter_layer(const LiveTransmission& live) {
  if (live.light) return LayerChoice::light();
  for (std::size_t i = 0; i < live.ladder.size(); ++i) {
    if (live.ladder[i].height == 720) {
      if (i > 0) return LayerChoice::ladder(i);
      break;
    }
  }
  return std::nullopt;
}

std::string layer_text(const LiveTransmission& live, LayerChoice choice) {
  if (choice.kind == LayerChoice::Kind::Light)
    return fmt::format("camada leve {}", live.light ? capture::light_layer_description(*live.light) : std::string());
  if (choice.index > 0) return fmt::format("camada {} da escada", choice.index);
  return "camada de cima";
}

void choose_direct_layer(SessionContext& ctx, std::uint64_t epoch, SessionId viewer) {
  std::optional<protocol::Member> member;
  if (const auto* m = find_member(ctx.room, viewer)) member = *m;
  const auto label = member_label(ctx.room, viewer);
  if (!ctx.live) return;
  auto& live = *ctx.live;
  auto leg = std::find_if(live.viewer_legs.begin(), live.viewer_legs.end(),
                          [&](const ViewerLeg& l) { return l.epoch == epoch; });
  if (leg == live.viewer_legs.end()) return;
  const auto candidate = lighter_layer(live);
  const bool light_switch = ctx.options.switches.test_direct_layer_light;
  LayerChoice target = LayerChoice::ladder(0);
  std::string reason;
  if (leg->requested_height) {
    reason = fmt::format("a pedido de quem assiste ({}p)", *leg->requested_height);
    if (*leg->requested_height <= 720 && candidate) target = *candidate;
  } else if (candidate && (leg->relayed.value_or(false) || light_switch)) {
    target = *candidate;
    reason = leg->relayed.value_or(false) ? std::string("por relay") : fmt::format("({})", "ZORVANE_TEST_DIRECT_LAYER");
  } else {
    reason = "de volta";
  }
  if (target == leg->wanted_layer) return;
  if (target.kind == LayerChoice::Kind::Light) {
    const auto codec = live.light ? live.light->codec : settings::VideoCodec::H264;
    if (!leg->light_pt) {
      push_notice(ctx.state, fmt::format("conexão direta com {} {} fica na camada de cima: {}", label, reason,
                                         fmt::format("não aceitou {}", capture::codec_name(codec))));
      return;
    }
    if (leg->video_pt != leg->light_pt && !can_switch_decoder(member ? &*member : nullptr)) {
      std::string client = "cliente";
      if (member) client = member_client_label(*member).value_or("cliente");
      push_notice(ctx.state,
                  fmt::format("conexão direta com {} {} fica na camada de cima: {}", label, reason,
                              fmt::format("{} anterior à {}.{}.{} não troca de decodificador no meio da conexão",
                                          client, 0, 8, 1)));
      return;
    }
  }
  leg->wanted_layer = target;
  force_layer_keyframe(live.capture.pipeline.get(), live.rids, target);
  push_notice(ctx.state, fmt::format("conexão direta com {} {}: {}", label, reason, layer_text(live, target)));
}

asio::awaitable<std::expected<void, SessionError>> forward_captured_packet(SessionContext& ctx,
                                                                           const capture::CapturedPacket& packet,
                                                                           PacketOrigin origin) {
  using Result = std::expected<void, SessionError>;
  if (!ctx.live) co_return Result{};
  // A capture set aside by a live change still queues packets; the mixer's belong to no capture and go on.
  if (origin == PacketOrigin::Capture && packet.epoch != ctx.live->capture.epoch) co_return Result{};
  auto& live = *ctx.live;
  feed_replay(live, packet, ctx.clip_length);
  const auto [extended, highest] = capture::rtp_timestamp_extend(live.rtp_clock, packet);
  (void)highest;
  const auto rtp_ts = static_cast<std::uint32_t>(extended);
  const std::uint64_t bytes = packet.payload.size() + 12;

  const auto* video = std::get_if<capture::track::Video>(&packet.track);
  if (video == nullptr) {
    push_audio(ctx, live, packet, rtp_ts, bytes);
    co_return Result{};
  }
  const std::uint64_t layer = video->layer;
  const bool light_packet = layer == capture::kLightLayerSlot;
  const std::size_t rung = std::min<std::uint64_t>(layer, 3);
  if (light_packet && live.viewer_legs.empty()) co_return Result{};
  const bool sfu_usable = live.sfu_peer && live.sfu_peer->connected && live.video_pt;
  if (live.viewer_legs.empty() && !sfu_usable) {
    if (live.capture.dropped) live.capture.dropped->fetch_add(1, std::memory_order_relaxed);
    co_return Result{};
  }
  std::optional<runtime::WallTime> capture_wall;
  if (layer == 0 && packet.pts && live.capture.latency)
    capture_wall = latency_trace::host_mark_appsink(*live.capture.latency, *packet.pts, packet.arrival);
  const auto capture_time = capture_time_of(capture_wall);

  bool written = false;
  if (!live.viewer_legs.empty()) {
    std::optional<bool> keyframe;
    const auto starts_keyframe = [&] {
      if (!keyframe) {
        const auto codec = light_packet && live.light ? live.light->codec : live.description.preset.codec;
        keyframe = rtc::payload_starts_keyframe(engine_codec(codec), packet.payload.span());
      }
      return *keyframe;
    };
    bool wanted = false;
    for (auto& leg : live.viewer_legs) {
      if (!leg.peer.connected) continue;
      bool for_leg = false;
      if (leg.current_layer == leg.wanted_layer) {
        for_leg = belongs(leg.current_layer, light_packet, layer);
      } else if (belongs(leg.wanted_layer, light_packet, layer) && starts_keyframe()) {
        leg.current_layer = leg.wanted_layer;
        for_leg = true;
        runtime::log_event(kLogTarget, spdlog::level::info, "conexão direta trocou de camada", kv("epoch", leg.epoch),
                           kv("layer", debug_form(leg.current_layer)));
      } else {
        for_leg = belongs(leg.current_layer, light_packet, layer);
      }
      if (!for_leg) continue;
      wanted = true;
      const auto pt = light_packet ? leg.light_pt : leg.video_pt;
      if (!pt) continue;
      client::OutgoingPacket out{packet.payload, leg.video_seq, rtp_ts, packet.marker, *pt, std::nullopt};
      if (client::write_rtp_packet(leg.peer, true, std::move(out), capture_time, packet.arrival)) {
        ++leg.video_seq;
        written = true;
      }
    }
    if (wanted && !written && live.capture.dropped) live.capture.dropped->fetch_add(1, std::memory_order_relaxed);
  }
  // The relay's viewers keep receiving while direct viewers exist beside them.
  if (sfu_usable && !light_packet && (live.viewer_legs.empty() || live.sfu_route)) {
    std::optional<rtc::Rid> rid;
    if (rung < live.rids.size()) rid = rtc::Rid::from(live.rids[rung]);
    client::OutgoingPacket out{packet.payload, live.layer_packets[rung] - live.layer_seq_base[rung],
                               rtp_ts,         packet.marker,
                               *live.video_pt, rid};
    written = client::write_rtp_packet(*live.sfu_peer, true, std::move(out), capture_time, packet.arrival) || written;
  }

  if (written) {
    live.video_bytes += bytes;
    if (light_packet) {
      ++live.light_packets;
      const bool top_watched = std::any_of(live.viewer_legs.begin(), live.viewer_legs.end(), [](const ViewerLeg& l) {
        return l.current_layer == LayerChoice::ladder(0);
      });
      if (packet.marker && !top_watched) ++live.frames_sent;
    } else {
      ++live.layer_packets[rung];
      if (packet.marker && layer == 0) ++live.frames_sent;
      if (layer == 0 && packet.pts && live.capture.latency) {
        auto finished =
            latency_trace::host_mark_packet(*live.capture.latency, *packet.pts, static_cast<std::uint32_t>(bytes),
                                            packet.marker, ctx.clock.now(), ctx.clock.wall_now());
        // The trace stamps whatever the switch says; only the switch lets the frame's record out.
        if (finished) latency_trace::emit(latency_trace::frame_tx_record(finished->first, finished->second));
      }
    }
  }

  // Reporting.
  std::uint64_t total = live.light_packets;
  for (auto n : live.layer_packets)
    total += n;
  const std::uint64_t drops = local_drops(live);
  const bool first = live.viewer_legs.empty() && total > 0 && !live.first_packet_seen;
  if (first) live.first_packet_seen = true;
  std::vector<std::pair<std::uint64_t, SessionId>> announced;
  for (auto& leg : live.viewer_legs) {
    if (leg.video_seq > 0 && !leg.media_reported) {
      leg.media_reported = true;
      announced.emplace_back(leg.epoch, leg.session);
    }
  }
  if (total % 50 == 0 || first || !announced.empty()) store_live_packet_counts(ctx.state, total, drops);
  if (!ctx.joined_info) co_return Result{};
  const SessionId own = ctx.joined_info->own_session;
  if (first && live.sfu_route) {
    // Built before the wait: GCC 12 destroys temporaries of a co_await expression twice.
    const protocol::ClientMessage message1{client_msg::RouteConnected{own, *live.sfu_route, std::nullopt}};
    if (auto sent = co_await send_to_server(ctx, message1); !sent) co_return std::unexpected(std::move(sent.error()));
  }
  for (const auto& [epoch, viewer] : announced) {
    if (!ctx.live) break;
    auto& legs = ctx.live->viewer_legs;
    auto leg = std::find_if(legs.begin(), legs.end(), [&](const ViewerLeg& l) { return l.epoch == epoch; });
    if (leg == legs.end()) continue;
    bool relayed = leg->peer.relayed_locally || client::remote_is_relayed(leg->peer);
    const auto& sw = ctx.options.switches;
    if (sw.test_p2p_no_relay && !sw.test_p2p_relay) relayed = false;
    const auto path = relayed ? protocol::RoutePath::Relay : protocol::RoutePath::Direct;
    const protocol::ClientMessage message2{client_msg::RouteConnected{own, epoch, path}};
    if (auto sent = co_await send_to_server(ctx, message2); !sent) co_return std::unexpected(std::move(sent.error()));
    push_notice(ctx.state, fmt::format("conexão direta ativa com {} (época {}{})", member_label(ctx.room, viewer),
                                       epoch, relayed ? ", por relay" : ""));
    if (!ctx.live) break;
    auto again = std::find_if(ctx.live->viewer_legs.begin(), ctx.live->viewer_legs.end(),
                              [&](const ViewerLeg& l) { return l.epoch == epoch; });
    if (again != ctx.live->viewer_legs.end()) again->relayed = relayed;
    choose_direct_layer(ctx, epoch, viewer);
  }
  co_return Result{};
}

}  // namespace zorvane::session
