#include <algorithm>
#include <utility>

#include "app/runtime/logging.hpp"
#include "app/session/context.hpp"
#include "app/session/control_effects.hpp"
#include "app/session/control_tokens.hpp"
#include "app/session/host_routes.hpp"
#include "app/session/live_change.hpp"
#include "app/session/member_texts.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/transmission.hpp"
#include "app/session/watch_routes.hpp"
#include "app/session/watching.hpp"
#include "base/overloaded.hpp"
#include "protocol/ascii.hpp"
#include "protocol/printed.hpp"
#include "protocol/texts.hpp"

namespace zorvane::session {
namespace {

using runtime::kv;
namespace server = protocol::server;
using Result = std::expected<void, SessionError>;

void ignored(const protocol::ServerMessage& message) {
  runtime::log_event(kLogTarget, spdlog::level::debug, "mensagem ignorada", kv("other", protocol::printed(message)));
}

bool is_own_stream(const SessionContext& ctx, SessionId stream) {
  return ctx.joined_info && ctx.joined_info->own_session == stream;
}

// A layer height as the server writes it: unsigned 32-bit decimal, an optional leading "+".
std::optional<std::uint32_t> parse_height(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = protocol::parse_decimal(*text, 0xFFFFFFFF, protocol::LeadingPlus::Allowed);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<SessionId> own_of(const SessionContext& ctx) {
  return ctx.joined_info ? std::optional<SessionId>(ctx.joined_info->own_session) : std::nullopt;
}

// The room's change first, so that whoever sees a notice sees the room it speaks of.
void publish_effects(SessionContext& ctx, RoomEffects& effects) {
  publish(ctx.state, ctx.room);
  for (auto& text : effects.notices)
    push_notice(ctx.state, std::move(text));
}

void on_error(SessionContext& ctx, const server::Error& e) {
  using protocol::ErrorCode;
  if (e.code == ErrorCode::WhipDisabled) {
    // The notice first: whoever sees the request answered sees why.
    push_notice(ctx.state, "erro: o servidor não aceita transmissões pelo OBS (WHIP desligado)");
    state_whip_refused(ctx.state);
    return;
  }
  if (e.code == ErrorCode::ControlUnsupported) {
    const bool asked = recent_control_ask(ctx.room.control_asks, ctx.clock.now());
    runtime::log_event(kLogTarget, spdlog::level::info, "controle recusado: o outro lado não tem controle remoto",
                       kv("message", e.message), kv("asked", asked));
    if (asked) {
      ctx.room.control_asks.clear();
      publish(ctx.state, ctx.room);
      push_notice(ctx.state,
                  "não foi possível pedir o controle: o host usa uma versão sem controle remoto; peça para ele "
                  "atualizar");
    } else {
      push_notice(ctx.state,
                  "não foi possível permitir o controle: a versão do app dessa pessoa não tem controle remoto; peça "
                  "para ela atualizar");
    }
    return;
  }
  push_notice(ctx.state, fmt::format("erro do servidor {}: {}", protocol::printed_name(e.code), e.message));
}

void on_control_requested(SessionContext& ctx, const server::ControlRequested& m) {
  auto effects = session::on_control_requested(ctx.room, m);
  publish_effects(ctx, effects);
}

void on_control_state(SessionContext& ctx, const server::ControlState& m) {
  const SessionId stream = m.state.stream;
  auto effects = session::on_control_state(ctx.room, m, own_of(ctx));
  publish_effects(ctx, effects);
  const auto& change = *effects.control;
  if (is_own_stream(ctx, stream)) apply_players_to_transmission(ctx, change.old_controller, change.new_controller);
  apply_own_role(ctx, stream, change.own_role, change.asked);
}

void on_whip_token(SessionContext& ctx, const server::WhipToken& m) {
  state_whip_token(ctx.state, whip_endpoint(web_base_url(ctx.base_url)), m.token, m.expires_in_secs, ctx.clock.now());
  push_notice(ctx.state, whip_token_notice(m.expires_in_secs));
}

void on_share_token(SessionContext& ctx, const server::ShareToken& m) {
  const auto member = std::exchange(ctx.share_token_for, std::nullopt);
  std::optional<std::string> identity;
  if (member) {
    if (const auto* x = find_member(ctx.room, *member)) identity = member_identity(*x);
  }
  if (!ctx.joined_info || !identity) {
    push_notice(ctx.state, "erro: a transmissão saiu antes do link do OBS ficar pronto");
    return;
  }
  state_share_link(ctx.state, share_link(web_base_url(ctx.base_url), ctx.joined_info->room.text(), m.token, *identity));
}

void on_reception_state(SessionContext& ctx, const server::ReceptionState& m) {
  auto leg = ctx.watch_legs.find(m.stream);
  if (leg == ctx.watch_legs.end() || leg->second.route_epoch != m.epoch || leg->second.watch_attempt != m.watch_attempt)
    return;
  auto& l = leg->second;
  if (m.state == protocol::CodecCompatibility::CodecUnsupported) {
    l.recovery.window.gave_up = true;
    l.view.failure = "codec_unsupported";
    l.view.state = playback::UnsupportedCodec{m.codec.name};
  } else if (std::holds_alternative<playback::UnsupportedCodec>(l.view.state)) {
    l.recovery.window.gave_up = false;
    l.view.state = playback::Connecting{};
  }
  publish_member_views(ctx.state, current_member_views(ctx));
}

void on_room_updated(SessionContext& ctx, const server::RoomUpdated& m) {
  auto effects = session::on_room_updated(ctx.room, m);
  ctx.room_sfu_now->store(ctx.room.room_sfu);
  publish_effects(ctx, effects);
}

void on_member_joined(SessionContext& ctx, const server::MemberJoined& m) {
  auto effects = session::on_member_joined(ctx.room, m);
  publish_effects(ctx, effects);
}

void on_member_left(SessionContext& ctx, const server::MemberLeft& m) {
  auto effects = session::on_member_left(ctx.room, m);
  publish_effects(ctx, effects);
}

asio::awaitable<Result> on_stream_started(SessionContext& ctx, const server::StreamStarted& m) {
  if (is_own_stream(ctx, m.stream)) co_return Result{};
  auto heights = layer_heights_desc(m.layers);
  ctx.announced_heights[m.stream] = heights;
  ctx.announced_colors[m.stream] = m.color;
  ctx.announced_low_latency[m.stream] = m.capabilities.low_latency;
  auto effects = session::on_stream_started(ctx.room, m, heights);
  publish_effects(ctx, effects);
  const auto* host = find_member(ctx.room, m.stream);
  if (host == nullptr) co_return Result{};
  const auto key = member_key(*host);
  auto parked = std::find_if(ctx.parked.begin(), ctx.parked.end(),
                             [&](const ParkedWatch& p) { return p.entry.identity && p.entry.identity->first == key; });
  if (parked == ctx.parked.end()) co_return Result{};
  ParkedWatch taken = std::move(*parked);
  ctx.parked.erase(parked);
  co_await resume_watch(ctx, std::move(taken), m.stream);
  co_return Result{};
}

void on_stream_stopped(SessionContext& ctx, const server::StreamStopped& m) {
  if (is_own_stream(ctx, m.stream)) return;
  ctx.announced_heights.erase(m.stream);
  ctx.announced_colors.erase(m.stream);
  ctx.announced_low_latency.erase(m.stream);
  auto effects = session::on_stream_stopped(ctx.room, m);
  publish_effects(ctx, effects);
  if (!ctx.watch_legs.contains(m.stream)) return;
  const bool still_here = find_member(ctx.room, m.stream) != nullptr;
  // A host who left may come back under a new session id: the watch waits for it.
  if (!still_here) {
    park_watch(ctx, m.stream, "saiu da sala");
    return;
  }
  ctx.watch_legs.erase(m.stream);
  publish_member_views(ctx.state, current_member_views(ctx));
}

void on_stream_watchers(SessionContext& ctx, const server::StreamWatchers& m) {
  auto effects = session::on_stream_watchers(ctx.room, m, own_of(ctx));
  publish_effects(ctx, effects);
}

void on_stream_layer(SessionContext& ctx, const server::StreamLayer& m) {
  auto heights = layer_heights_desc(m.available);
  ctx.announced_heights[m.stream] = heights;
  auto leg = ctx.watch_legs.find(m.stream);
  if (leg == ctx.watch_legs.end()) return;
  leg->second.view.layer_height = parse_height(m.current);
  leg->second.view.layer_heights = std::move(heights);
  publish_member_views(ctx.state, current_member_views(ctx));
}

asio::awaitable<Result> handled() {
  co_return Result{};
}

}  // namespace

asio::awaitable<Result> handle_server_message(SessionContext& ctx, protocol::ServerMessage message) {
  // Routes, offers and answers, media closures and publication states concern media legs, which handle them with
  // their own code; until then they are ignored.
  auto ignore = [&] {
    ignored(message);
    return handled();
  };
  const overloaded handlers{
      [&](const server::ReceptionState& m) { return at_once(on_reception_state, ctx, m, Result{}); },
      [&](const server::ReceptionRestarted&) { return ignore(); },
      [&](const server::ReceptionRestartRejected&) { return ignore(); },
      [&](const server::PublicationState& m) {
        live::on_publication_state(ctx, m.state);
        return handled();
      },
      [&](const server::PublicationUpdateRejected& m) {
        live::on_publication_update_rejected(ctx, m.publication_id, m.request_id, m.reason);
        return handled();
      },
      // The connection waits for `joined` before the room loop runs.
      [&](const server::Joined&) { return ignore(); },
      [&](const server::RoomUpdated& m) { return at_once(on_room_updated, ctx, m, Result{}); },
      [&](const server::MemberJoined& m) { return at_once(on_member_joined, ctx, m, Result{}); },
      [&](const server::MemberLeft& m) { return at_once(on_member_left, ctx, m, Result{}); },
      [&](const server::StreamStarted& m) { return on_stream_started(ctx, m); },
      [&](const server::StreamStopped& m) { return at_once(on_stream_stopped, ctx, m, Result{}); },
      [&](const server::StreamWatchers& m) { return at_once(on_stream_watchers, ctx, m, Result{}); },
      [&](const server::DirectLayer& m) {
        if (!is_own_stream(ctx, m.stream)) return ignore();
        set_direct_viewer_height(ctx, m.epoch, m.max_height);
        return handled();
      },
      [&](const server::StreamLayer& m) { return at_once(on_stream_layer, ctx, m, Result{}); },
      // Reading the frame already turned a kick into the end of the session.
      [&](const server::Kicked&) { return ignore(); },
      // The own publication's routes and answers go to the host side, the rest to the watching side.
      [&](const server::Answer& m) {
        return !m.watch_attempt && is_own_stream(ctx, m.stream) ? on_own_answer(ctx, m) : on_watch_answer(ctx, m);
      },
      [&](const server::IceCandidate&) { return ignore(); },
      [&](const server::MediaClosed& m) {
        return is_own_stream(ctx, m.stream) ? on_own_media_closed(ctx, m) : on_watch_media_closed(ctx, m);
      },
      [&](const server::Error& m) { return at_once(on_error, ctx, m, Result{}); },
      [&](const server::Route& m) {
        return is_own_stream(ctx, m.stream) ? on_own_route(ctx, m) : on_watch_route(ctx, m);
      },
      [&](const server::P2pOffer& m) { return on_watch_p2p_offer(ctx, m); },
      // Answers and candidates for a direct route no leg waits for are dropped quietly.
      [&](const server::P2pAnswer& m) {
        if (!is_own_stream(ctx, m.stream)) return handled();
        return on_own_p2p_answer(ctx, m);
      },
      [&](const server::P2pIceCandidate& m) {
        if (is_own_stream(ctx, m.stream))
          on_own_p2p_candidate(ctx, m);
        else
          on_watch_p2p_candidate(ctx, m);
        return handled();
      },
      [&](const server::P2pClose& m) {
        if (!is_own_stream(ctx, m.stream)) return ignore();
        on_own_p2p_close(ctx, m);
        return handled();
      },
      [&](const server::WhipToken& m) { return at_once(on_whip_token, ctx, m, Result{}); },
      [&](const server::ShareToken& m) { return at_once(on_share_token, ctx, m, Result{}); },
      [&](const server::ControlRequested& m) { return at_once(on_control_requested, ctx, m, Result{}); },
      [&](const server::ControlState& m) { return at_once(on_control_state, ctx, m, Result{}); },
  };
  co_return co_await std::visit(handlers, message);
}

}  // namespace zorvane::session
