#include "app/session/watch_routes.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "app/runtime/logging.hpp"
#include "app/session/gathering.hpp"
#include "app/session/leg_network.hpp"
#include "app/session/member_texts.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/watching.hpp"
#include "client/peer_sdp.hpp"
#include "client/rtc_config.hpp"
#include "protocol/texts.hpp"

namespace zorvane::session {
namespace {

using runtime::kv;
using spdlog::level::debug;
using spdlog::level::info;
using Result = std::expected<void, SessionError>;
namespace cm = protocol::client;
namespace sm = protocol::server;

rtc::SocketAddr server_addr(const SessionContext& ctx) {
  const auto& e = ctx.joined_info->server;
  return socket_addr_of(e.address(), e.port());
}

bool has_server(const SessionContext& ctx) {
  return ctx.joined_info && ctx.joined_info->server.port() != 0;
}

std::uint8_t viewer_policy(const SessionContext& ctx) {
  const bool supervisor = ctx.room.supervisor;
  return relay_policy(supervisor, ctx.options.switches);
}

bool same_attempt(const std::optional<std::uint64_t>& a, const std::optional<std::uint64_t>& b) {
  return a == b;
}

// The STUN outcome of an SFU leg, as the notice says it.
asio::awaitable<std::string> query_stun(client::Peer& peer, const std::vector<protocol::IceServer>& servers) {
  auto server = co_await first_stun_server(servers, peer.local_addr.is_v4());
  if (!server) co_return std::string("sem stun na rota: só o candidato local");
  auto mapped = co_await client::stun::query_mapped_address(peer, *server);
  if (!mapped) co_return fmt::format("stun {} falhou: {}", *server, mapped.error());
  co_return fmt::format("candidato público {} (stun {})", *mapped, *server);
}

// The SFU leg of a watch: a peer towards the media server (kept when it already binds the right address), its
// readers, the offer.
asio::awaitable<Result> set_up_sfu_watch(SessionContext& ctx, SessionId stream, const sm::Route& route,
                                         bool had_direct) {
  auto* leg = &ctx.watch_legs.at(stream);
  if (has_server(ctx)) {
    auto local = co_await local_address_for(server_addr(ctx), route.ice_servers, ctx.force_ipv4);
    if (!local) co_return std::unexpected(error::Io{local.error()});
    leg = &ctx.watch_legs.at(stream);
    const bool keep = !had_direct && leg->peer && ip_of(leg->peer->local_addr) == *local;
    if (!keep) {
      auto peer = co_await client::new_peer(client::build_rtc(!leg->low_latency), *local, true, ctx.clock.now());
      if (!peer) co_return std::unexpected(error::Leg{peer.error()});
      leg = &ctx.watch_legs.at(stream);
      leg->readers.stop();
      leg->peer.emplace(std::move(*peer));
    }
  }
  const std::string stun = co_await query_stun(*leg->peer, route.ice_servers);
  leg = &ctx.watch_legs.at(stream);
  const auto executor = co_await asio::this_coro::executor;
  if (!ctx.datagrams) ctx.datagrams = std::make_shared<DatagramQueue>(executor, kDatagramQueueCapacity);
  leg->readers = spawn_socket_readers(executor, ctx.clock, leg_kind::Watch{stream}, *leg->peer, ctx.datagrams);
  leg->wake_at.reset();
  auto offer = client::create_offer(*leg->peer, rtc::Direction::RecvOnly, true, {});
  if (!offer) co_return std::unexpected(error::Leg{offer.error()});
  push_notice(ctx.state, stun);
  const protocol::ClientMessage message = cm::Offer{leg->watch_attempt, stream, std::move(*offer)};
  co_return co_await send_to_server(ctx, message);
}

}  // namespace

asio::awaitable<Result> on_watch_route(SessionContext& ctx, const sm::Route& m) {
  auto it = ctx.watch_legs.find(m.stream);
  if (it == ctx.watch_legs.end()) {
    runtime::log_event(kLogTarget, debug, "rota sem perna de assistir", kv("stream", m.stream), kv("epoch", m.epoch));
    co_return Result{};
  }
  auto& leg = it->second;
  // A late route of an earlier attempt must not be applied to the new leg.
  if (!same_attempt(m.watch_attempt, leg.watch_attempt)) {
    runtime::log_event(kLogTarget, debug, "rota de outra tentativa", kv("stream", m.stream), kv("epoch", m.epoch));
    co_return Result{};
  }
  switch (m.mode) {
    case protocol::RouteMode::Pending:
      co_return Result{};
    case protocol::RouteMode::P2p: {
      if (leg.route_epoch) {
        runtime::log_event(kLogTarget, debug, "rota p2p repetida", kv("stream", m.stream), kv("epoch", m.epoch));
        co_return Result{};
      }
      leg.route_epoch = m.epoch;
      leg.view.route_kind = "p2p";
      const SessionId host = m.peer.value_or(m.stream);
      leg.direct_route = DirectRoute{m.ice_servers, ctx.clock.now(), m.epoch, host, false};
      publish_views(ctx);
      push_notice(ctx.state, fmt::format("conexão direta (p2p, época {}) com {}: esperando a oferta", m.epoch,
                                         member_label(ctx.room, host)));
      co_return Result{};
    }
    case protocol::RouteMode::Sfu: {
      if (leg.route_epoch && !leg.direct_route) {
        runtime::log_event(kLogTarget, debug, "rota sfu repetida", kv("stream", m.stream), kv("epoch", m.epoch));
        co_return Result{};
      }
      const bool had_direct = leg.direct_route.has_value();
      leg.direct_route.reset();
      if (had_direct) {
        leg.video.reset();
        leg.view.state = playback::Connecting{};
      }
      leg.route_epoch = m.epoch;
      leg.view.route_kind = "sfu";
      leg.readers.stop();
      co_return co_await set_up_sfu_watch(ctx, m.stream, m, had_direct);
    }
  }
  co_return Result{};
}

asio::awaitable<Result> on_watch_answer(SessionContext& ctx, const sm::Answer& m) {
  auto it = ctx.watch_legs.find(m.stream);
  if (it == ctx.watch_legs.end() || !same_attempt(m.watch_attempt, it->second.watch_attempt) || !it->second.peer) {
    runtime::log_event(kLogTarget, debug, "mensagem ignorada", kv("other", "answer"), kv("stream", m.stream));
    co_return Result{};
  }
  if (auto accepted = client::accept_answer(*it->second.peer, m.sdp); !accepted) {
    push_notice(ctx.state, fmt::format("answer de {} inválida: {}", m.stream, accepted.error()));
    co_await unwatch_stream(ctx, m.stream, true);
  }
  co_return Result{};
}

asio::awaitable<Result> on_watch_p2p_offer(SessionContext& ctx, const sm::P2pOffer& m) {
  auto it = ctx.watch_legs.find(m.stream);
  if (it == ctx.watch_legs.end() || !it->second.direct_route || it->second.direct_route->epoch != m.epoch) {
    runtime::log_event(kLogTarget, debug, "p2p_offer fora da rota", kv("stream", m.stream), kv("epoch", m.epoch));
    co_return Result{};
  }
  const std::uint8_t policy = viewer_policy(ctx);
  GatheringRequest request;
  request.config = client::build_rtc(!it->second.low_latency);
  if (has_server(ctx)) request.fallback_target = server_addr(ctx);
  if (it->second.peer) request.local_ip = ip_of(it->second.peer->local_addr);
  request.ice_servers = it->second.direct_route->ice_servers;
  request.switches = ctx.options.switches;
  request.supervisor = ctx.room.supervisor;
  request.clock = &ctx.clock;
  auto gathered = co_await gather_candidates(std::move(request));
  if (!gathered) co_return std::unexpected(error::Leg{gathered.error()});

  it = ctx.watch_legs.find(m.stream);
  if (it == ctx.watch_legs.end()) co_return Result{};
  auto& leg = it->second;
  leg.readers.stop();
  leg.peer.emplace(std::move(gathered->peer));
  const auto executor = co_await asio::this_coro::executor;
  if (!ctx.datagrams) ctx.datagrams = std::make_shared<DatagramQueue>(executor, kDatagramQueueCapacity);
  leg.readers = spawn_socket_readers(executor, ctx.clock, leg_kind::Watch{m.stream}, *leg.peer, ctx.datagrams);
  leg.wake_at.reset();
  const std::string sdp = policy == 2 ? sdp_drop_relay_candidates(m.sdp) : m.sdp;
  auto answer = client::accept_offer(*leg.peer, sdp);
  for (auto& note : gathered->notes)
    push_notice(ctx.state, std::move(note));
  const bool relay_missing = policy == 1 && !(leg.peer->turn && leg.peer->turn->relayed);
  if (relay_missing) {
    push_notice(ctx.state, fmt::format("conexão direta (época {}) sem relay disponível", m.epoch));
    const protocol::ClientMessage message = cm::P2pFailed{m.stream, m.epoch};
    co_return co_await send_to_server(ctx, message);
  }
  if (!answer) {
    push_notice(ctx.state, fmt::format("oferta p2p de {} inválida: {}", m.stream, answer.error()));
    const protocol::ClientMessage message = cm::P2pFailed{m.stream, m.epoch};
    co_return co_await send_to_server(ctx, message);
  }
  const protocol::ClientMessage message = cm::P2pAnswer{m.stream, m.epoch, std::move(*answer)};
  co_return co_await send_to_server(ctx, message);
}

void on_watch_p2p_candidate(SessionContext& ctx, const sm::P2pIceCandidate& m) {
  auto it = ctx.watch_legs.find(m.stream);
  if (it == ctx.watch_legs.end() || !it->second.direct_route || it->second.direct_route->epoch != m.epoch ||
      !it->second.peer)
    return;
  if (refuses_relay_candidate(viewer_policy(ctx), m.candidate)) {
    runtime::log_event(kLogTarget, debug, "candidato de relay recusado (sem relay)", kv("candidate", m.candidate));
    return;
  }
  if (auto added = client::add_remote_candidate(*it->second.peer, m.candidate); !added)
    runtime::log_event(kLogTarget, debug, "candidato p2p ignorado", kv("err", fmt::format("{}", added.error())),
                       kv("candidate", m.candidate));
}

asio::awaitable<Result> on_watch_media_closed(SessionContext& ctx, const sm::MediaClosed& m) {
  auto it = ctx.watch_legs.find(m.stream);
  if (it == ctx.watch_legs.end() || !same_attempt(m.watch_attempt, it->second.watch_attempt)) {
    runtime::log_event(kLogTarget, debug, "mensagem ignorada", kv("other", "media_closed"), kv("stream", m.stream));
    co_return Result{};
  }
  auto& leg = it->second;
  const bool fallback = m.reason == "ice_disconnected" && leg.peer && leg.peer->local_addr.is_v6() &&
                        !leg.peer->connected && !ctx.force_ipv4;
  const bool low_latency = leg.requested_low_latency;
  if (auto text = protocol::reason_message(m.reason)) push_notice(ctx.state, std::string(*text));
  push_notice(ctx.state,
              fmt::format("mídia de {} encerrada pelo servidor: {}", member_label(ctx.room, m.stream), m.reason));
  if (m.reason == "sfu_node_lost" && leg.member_identity) {
    park_watch(ctx, m.stream, "perdeu o servidor de mídia");
    co_return Result{};
  }
  co_await unwatch_stream(ctx, m.stream, false);
  if (fallback) {
    ctx.force_ipv4 = true;
    push_notice(ctx.state, "IPv6 não alcançou o servidor: assistindo de novo por IPv4");
    if (auto again = co_await watch_stream(ctx, m.stream, low_latency); !again) {
      push_notice(ctx.state, fmt::format("não foi possível assistir {}: {}", m.stream, again.error()));
      co_await unwatch_stream(ctx, m.stream, false);
    }
  }
  co_return Result{};
}

}  // namespace zorvane::session
