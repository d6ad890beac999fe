#include "app/session/host_routes.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/runtime/logging.hpp"
#include "app/session/bitrate.hpp"
#include "app/session/control_effects.hpp"
#include "app/session/leg_config.hpp"
#include "app/session/leg_network.hpp"
#include "app/session/member_texts.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/transmission.hpp"
#include "client/peer_drive.hpp"
#include "client/peer_sdp.hpp"

namespace zorvane::session {
namespace {

using runtime::kv;
using spdlog::level::debug;
using Result = std::expected<void, SessionError>;
namespace client_msg = protocol::client;
using protocol::RouteMode;

SessionId own_of(const SessionContext& ctx) {
  return ctx.joined_info ? ctx.joined_info->own_session : 0;
}

std::optional<rtc::SocketAddr> server_addr(const SessionContext& ctx) {
  if (!ctx.joined_info) return std::nullopt;
  return socket_addr_of(ctx.joined_info->server.address(), ctx.joined_info->server.port());
}

bool main10_of(const LiveTransmission& live) {
  return wants_main10(live.capture.color.transfer);
}

std::optional<settings::VideoCodec> light_codec(const LiveTransmission& live) {
  if (!live.light) return std::nullopt;
  return live.light->codec;
}

std::vector<rtc::Rid> engine_rids(const LiveTransmission& live) {
  std::vector<rtc::Rid> out;
  for (const auto& rid : live.rids) {
    if (auto r = rtc::Rid::from(rid)) out.push_back(*r);
  }
  return out;
}

void close_viewer_legs(SessionContext& ctx) {
  (void)drop_viewer_legs(ctx, [](const ViewerLeg&) { return true; });
  ctx.live->pending_direct.clear();
}

// The media relay's new leg takes the old one's place; its RTP numbers go on from the low 16 bits of the old.
void replace_sfu_peer(LiveTransmission& live, client::Peer peer) {
  for (std::size_t i = 0; i < live.layer_packets.size(); ++i)
    live.layer_seq_base[i] = live.layer_packets[i] & ~0xFFFFULL;
  live.audio_seq_base = live.audio_packets & ~0xFFFFULL;
  live.sfu_readers.stop();
  live.sfu_peer = std::move(peer);
}

asio::awaitable<Result> setup_sfu_leg(SessionContext& ctx, const protocol::server::Route& m) {
  auto& live = *ctx.live;
  live.sfu_readers.stop();
  if (auto target = server_addr(ctx)) {
    auto local = co_await local_address_for(*target, m.ice_servers, ctx.force_ipv4);
    if (!local) co_return std::unexpected(error::Io{boost::system::error_code(local.error())});
    auto peer =
        co_await client::new_peer(leg_rtc_config(live.description.preset.codec, live.carries_audio, main10_of(live)),
                                  *local, true, ctx.clock.now());
    if (!peer) co_return std::unexpected(error::Leg{std::move(peer.error())});
    if (!ctx.live) co_return Result{};
    replace_sfu_peer(*ctx.live, std::move(*peer));
    client::set_send_limiter(*ctx.live->sfu_peer,
                             keyframe_pace_rate(ctx.live->description.preset, ctx.live->ladder,
                                                ctx.options.switches.media.keyframe_pace_mbps),
                             ctx.clock.now());
  }
  if (!ctx.live || !ctx.live->sfu_peer) co_return Result{};
  auto& peer = *ctx.live->sfu_peer;
  const bool want_ipv4 = peer.local_addr.is_v4();
  auto stun = co_await first_stun_server(m.ice_servers, want_ipv4);
  std::string stun_note;
  if (stun) {
    auto mapped = co_await client::stun::query_mapped_address(peer, *stun);
    stun_note = mapped ? fmt::format("candidato público {} (stun {})", *mapped, *stun)
                       : fmt::format("stun {} falhou: {}", *stun, mapped.error());
  } else {
    stun_note = "sem stun na rota: só o candidato local";
  }
  if (!ctx.live) co_return Result{};
  ctx.live->sfu_readers =
      spawn_socket_readers(co_await asio::this_coro::executor, ctx.clock, leg_kind::Publish{}, peer, ctx.datagrams);
  auto offer = client::create_offer(peer, rtc::Direction::SendOnly, ctx.live->carries_audio, engine_rids(*ctx.live));
  if (!offer) co_return std::unexpected(error::Leg{std::move(offer.error())});
  push_notice(ctx.state, std::move(stun_note));
  // Built before the wait: GCC 12 destroys temporaries of a co_await expression twice.
  const protocol::ClientMessage message1{client_msg::Offer{std::nullopt, own_of(ctx), std::move(*offer)}};
  co_return co_await send_to_server(ctx, message1);
}

void ensure_queues(SessionContext& ctx, const asio::any_io_executor& executor) {
  if (!ctx.datagrams) ctx.datagrams = std::make_shared<DatagramQueue>(executor, kDatagramQueueCapacity);
  if (!ctx.candidate_results)
    ctx.candidate_results = std::make_shared<CandidateResults>(executor, kCandidateResultsCapacity);
}

}  // namespace

asio::awaitable<Result> on_own_route(SessionContext& ctx, const protocol::server::Route& m) {
  const std::size_t legs = ctx.live ? ctx.live->viewer_legs.size() : 0;
  static constexpr std::string_view kModes[] = {"pendente", "p2p", "sfu"};
  std::string label = m.mode == RouteMode::P2p && legs > 1
                          ? fmt::format("p2p · {} espectadores", legs)
                          : fmt::format("{} época {}", kModes[static_cast<std::size_t>(m.mode)], m.epoch);
  const bool live = ctx.live.has_value();
  ctx.state.modify([&](SharedSessionState& s) {
    s.route_label = std::move(label);
    if (live) s.live_confirmed = true;
  });
  ensure_queues(ctx, co_await asio::this_coro::executor);
  switch (m.mode) {
    case RouteMode::P2p: {
      if (!ctx.live || !m.peer) {
        push_notice(ctx.state, fmt::format("rota p2p (época {}) sem par", m.epoch));
        co_return Result{};
      }
      auto& live = *ctx.live;
      const bool known =
          live.pending_direct.contains(m.epoch) || std::any_of(live.viewer_legs.begin(), live.viewer_legs.end(),
                                                               [&](const ViewerLeg& l) { return l.epoch == m.epoch; });
      if (known) {
        push_notice(ctx.state, fmt::format("rota p2p (época {}) repetida", m.epoch));
        co_return Result{};
      }
      live.pending_direct[m.epoch] = *m.peer;
      GatheringRequest request;
      request.config = leg_rtc_config_with_fallback(live.description.preset.codec, light_codec(live),
                                                    live.carries_audio, main10_of(live));
      request.limiter =
          keyframe_pace_rate(live.description.preset, live.ladder, ctx.options.switches.media.keyframe_pace_mbps);
      request.fallback_target = server_addr(ctx);
      if (live.sfu_peer) request.local_ip = ip_of(live.sfu_peer->local_addr);
      request.ice_servers = m.ice_servers;
      request.switches = ctx.options.switches;
      request.supervisor = false;
      request.clock = &ctx.clock;
      asio::co_spawn(
          co_await asio::this_coro::executor,
          gather_candidates_task(std::move(request), DirectLegIdentity{m.epoch, *m.peer}, ctx.candidate_results),
          asio::detached);
      co_return Result{};
    }
    case RouteMode::Sfu: {
      if (!ctx.live) co_return Result{};
      auto& live = *ctx.live;
      if (live.sfu_route && live.viewer_legs.empty()) {
        push_notice(ctx.state, fmt::format("rota sfu repetida (época {})", m.epoch));
        co_return Result{};
      }
      const bool had_legs = !live.viewer_legs.empty();
      close_viewer_legs(ctx);
      live.sfu_route = m.epoch;
      if (had_legs) live.first_packet_seen = false;
      co_return co_await setup_sfu_leg(ctx, m);
    }
    case RouteMode::Pending: {
      if (!ctx.live) co_return Result{};
      auto& live = *ctx.live;
      std::vector<std::uint64_t> epochs;
      for (const auto& l : live.viewer_legs)
        epochs.push_back(l.epoch);
      close_viewer_legs(ctx);
      live.sfu_route.reset();
      live.first_packet_seen = false;
      for (auto epoch : epochs)
        push_notice(ctx.state, fmt::format("conexão direta (época {}) encerrada: aguardando quem assista", epoch));
      // The publication's first route is ready even with nobody watching: the capture runs, so the picture's
      // size and rate are known and a viewer who comes gets it at once.
      co_return start_live_pipeline(ctx);
    }
  }
  co_return Result{};
}

asio::awaitable<Result> on_own_answer(SessionContext& ctx, const protocol::server::Answer& m) {
  if (!ctx.live || !ctx.live->sfu_peer) co_return Result{};
  auto& live = *ctx.live;
  auto taken = take_publish_answer(*live.sfu_peer, m.sdp, live.description.preset.codec, main10_of(live),
                                   live.carries_audio, live.ladder, live.capture.pipeline.get());
  if (!taken) co_return std::unexpected(error::Leg{std::move(taken.error())});
  live.video_pt = taken->video_pt;
  live.audio_pt = taken->audio_pt;
  if (taken->audio_dropped) live.carries_audio = false;
  if (auto started = start_live_pipeline(ctx); !started) co_return started;
  push_notice(ctx.state, publish_answer_notice(*taken));
  co_return Result{};
}

asio::awaitable<Result> on_own_p2p_answer(SessionContext& ctx, const protocol::server::P2pAnswer& m) {
  if (!ctx.live) co_return Result{};
  auto& live = *ctx.live;
  auto leg = std::find_if(live.viewer_legs.begin(), live.viewer_legs.end(),
                          [&](const ViewerLeg& l) { return l.epoch == m.epoch; });
  if (leg == live.viewer_legs.end()) co_return Result{};
  auto taken = take_viewer_answer(leg->peer, m.sdp, live.description.preset.codec, light_codec(live), main10_of(live),
                                  live.carries_audio, ctx.options.switches);
  if (!taken) {
    std::vector<std::pair<std::uint64_t, std::string>> failure{
        {m.epoch, fmt::format("resposta inválida: {}", client::peer_error_display(taken.error()))}};
    co_return co_await report_direct_route_failures(ctx, std::move(failure));
  }
  leg->video_pt = taken->video_pt;
  leg->light_pt = taken->light_pt;
  leg->audio_pt = taken->audio_pt;
  push_notice(ctx.state, viewer_answer_notice(m.epoch, *taken));
  co_return start_live_pipeline(ctx);
}

void on_own_p2p_candidate(SessionContext& ctx, const protocol::server::P2pIceCandidate& m) {
  if (!ctx.live) return;
  auto& legs = ctx.live->viewer_legs;
  auto leg = std::find_if(legs.begin(), legs.end(), [&](const ViewerLeg& l) { return l.epoch == m.epoch; });
  if (leg == legs.end()) return;
  const auto& sw = ctx.options.switches;
  const bool no_relay = sw.test_p2p_no_relay && !sw.test_p2p_relay;
  if (no_relay && is_relay_candidate(m.candidate)) {
    runtime::log_event(kLogTarget, debug, "candidato de relay recusado (sem relay)", kv("candidate", m.candidate));
    return;
  }
  if (auto added = client::add_remote_candidate(leg->peer, m.candidate); !added)
    runtime::log_event(kLogTarget, debug, "candidato p2p ignorado",
                       kv("err", client::peer_error_display(added.error())), kv("candidate", m.candidate));
}

void on_own_p2p_close(SessionContext& ctx, const protocol::server::P2pClose& m) {
  runtime::log_event(kLogTarget, spdlog::level::info, "p2p_close", kv("stream", m.stream), kv("epoch", m.epoch));
  if (!ctx.live) return;
  ctx.live->pending_direct.erase(m.epoch);
  const auto removed = drop_viewer_legs(ctx, [&](const ViewerLeg& l) { return l.epoch == m.epoch; });
  if (removed == 0) return;
  push_notice(ctx.state, fmt::format("conexão direta (época {}) encerrada pelo servidor", m.epoch));
  update_direct_route_label(ctx);
}

asio::awaitable<Result> on_own_media_closed(SessionContext& ctx, const protocol::server::MediaClosed& m) {
  if (!ctx.live) co_return Result{};
  std::optional<LiveDescription> plan;
  const auto& peer = ctx.live->sfu_peer;
  if (m.reason == "sfu_node_lost" ||
      (m.reason == "ice_disconnected" && peer && !peer->local_addr.is_v4() && !peer->connected && !ctx.force_ipv4))
    plan = ctx.live->description;
  push_notice(ctx.state, fmt::format("transmissão encerrada pelo servidor: {}", m.reason));
  const bool show_pointer = ctx.live->show_pointer;
  co_await stop_live(ctx, false);
  if (!plan) co_return Result{};
  if (m.reason == "sfu_node_lost") {
    push_notice(ctx.state, "o servidor de mídia caiu: transmitindo de novo");
  } else {
    ctx.force_ipv4 = true;
    push_notice(ctx.state, "IPv6 não alcançou o servidor: transmitindo de novo por IPv4");
  }
  if (auto started = co_await start_transmission(ctx, std::move(*plan), show_pointer); !started) {
    push_notice(ctx.state, fmt::format("não foi possível transmitir: {}", started.error()));
    co_await stop_live(ctx, false);
  }
  co_return Result{};
}

asio::awaitable<Result> on_direct_leg_prepared(SessionContext& ctx, std::unique_ptr<GatheringResult> result) {
  if (!result || !ctx.live) co_return Result{};
  auto& live = *ctx.live;
  const auto epoch = result->leg.epoch;
  auto pending = live.pending_direct.find(epoch);
  if (pending == live.pending_direct.end() || pending->second != result->leg.viewer) co_return Result{};
  live.pending_direct.erase(pending);
  const SessionId own = own_of(ctx);
  std::optional<std::string> offer;
  std::string failure;
  if (!result->outcome) {
    failure = client::peer_error_display(result->outcome.error());
  } else {
    auto made = client::create_offer(result->outcome->peer, rtc::Direction::SendOnly, live.carries_audio, {});
    if (made) {
      offer = std::move(*made);
    } else {
      failure = client::peer_error_display(made.error());
    }
  }
  if (!offer) {
    push_notice(ctx.state, fmt::format("conexão direta (época {}) sem perna: {}", epoch, failure));
    const protocol::ClientMessage message2{client_msg::P2pFailed{own, epoch}};
    co_return co_await send_to_server(ctx, message2);
  }
  auto gathered = std::move(*result->outcome);
  live.viewer_legs.emplace_back(epoch, result->leg.viewer, std::move(gathered.peer), ctx.clock.now());
  // The controller's input now takes this leg; what was on its way over the one before may never come.
  const SessionId viewers[] = {result->leg.viewer};
  release_for_lost_legs(ctx, viewers);
  if (live.viewer_legs.size() == 2) {
    if (auto change =
            apply_bitrate_estimate(live, std::uint64_t{std::max<std::uint32_t>(live.configured_kbps, 100)} * 1000))
      set_uplink_limit(ctx.state, change->first, change->second);
  }
  for (auto& note : gathered.notes)
    push_notice(ctx.state, std::move(note));
  auto& leg = live.viewer_legs.back();
  leg.readers = spawn_socket_readers(co_await asio::this_coro::executor, ctx.clock, leg_kind::Direct{epoch}, leg.peer,
                                     ctx.datagrams);
  push_notice(ctx.state, fmt::format("conexão direta (p2p, época {}) com {}: oferta enviada", epoch,
                                     member_label(ctx.room, result->leg.viewer)));
  update_direct_route_label(ctx);
  const protocol::ClientMessage message3{client_msg::P2pOffer{own, epoch, std::move(*offer)}};
  co_return co_await send_to_server(ctx, message3);
}

bool feed_publish_datagram(SessionContext& ctx, ReceivedDatagram& datagram) {
  if (std::holds_alternative<leg_kind::Watch>(datagram.key)) return false;
  if (!ctx.live) return true;
  auto& live = *ctx.live;
  client::Peer* peer = nullptr;
  if (std::holds_alternative<leg_kind::Publish>(datagram.key)) {
    if (live.sfu_peer && live.sfu_readers.id() == datagram.readers) peer = &*live.sfu_peer;
  } else {
    const auto epoch = std::get<leg_kind::Direct>(datagram.key).epoch;
    if (ctx.options.switches.test_p2p_drop) return true;
    for (auto& leg : live.viewer_legs) {
      if (leg.epoch == epoch && leg.readers.id() == datagram.readers) peer = &leg.peer;
    }
  }
  if (peer == nullptr) return true;
  auto fed =
      client::receive_datagram(*peer, ctx.clock.now(), datagram.source, std::move(datagram.bytes), datagram.arrival);
  if (!fed)
    runtime::log_event(kLogTarget, debug, "datagram rejeitado", kv("err", client::peer_error_display(fed.error())),
                       kv("source", fmt::format("{}", datagram.source)));
  return true;
}

}  // namespace zorvane::session
