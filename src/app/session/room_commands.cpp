#include <algorithm>

#include "app/runtime/logging.hpp"
#include "app/session/context.hpp"
#include "app/session/member_texts.hpp"
#include "app/session/state_writers.hpp"

namespace zorvane::session {
namespace {

using runtime::kv;
using spdlog::level::debug;
using spdlog::level::warn;
using Result = std::expected<bool, SessionError>;
namespace client = protocol::client;

std::string display_name(const SessionContext& ctx, SessionId member) {
  return ctx.state.read([&](const SharedSessionState& s) {
    for (const auto& m : s.members) {
      if (m.session == member) return m.name;
    }
    return member_label(s, member);
  });
}

// The leave sequence: stop what runs, tell the server, close what remains.
asio::awaitable<Result> leave_room(SessionContext& ctx) {
  ctx.live.reset();
  ctx.watch_legs.clear();
  ctx.parked.clear();
  if (ctx.ws) {
    if (auto sent = co_await send_to_server(ctx, client::Leave{}); !sent) {
      runtime::log_event(kLogTarget, warn, "leave not sent", kv("err", fmt::format("{}", sent.error())));
    } else {
      co_await ctx.ws->close(runtime::system_clock());
    }
  }
  leave_cleanup(ctx);
  push_notice(ctx.state, "saiu da sala");
  co_return Result(true);
}

asio::awaitable<Result> sent_or_error(SessionContext& ctx, const protocol::ClientMessage& message) {
  auto sent = co_await send_to_server(ctx, message);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return Result(false);
}

void not_transmitting(std::string_view what) {
  runtime::log_event(kLogTarget, debug, "comando de transmissão sem transmissão: ignorado", kv("command", what));
}

}  // namespace

asio::awaitable<Result> handle_room_command(SessionContext& ctx, std::optional<SessionCommand> command) {
  if (!command) co_return co_await leave_room(ctx);
  auto& c = *command;
  if (std::holds_alternative<command::Leave>(c)) co_return co_await leave_room(ctx);
  if (std::holds_alternative<command::Join>(c)) {
    push_notice(ctx.state, "já está na sala");
  } else if (std::holds_alternative<command::StartLive>(c)) {
    if (ctx.live) {
      push_notice(ctx.state, "já está transmitindo");
    } else {
      push_notice(ctx.state, fmt::format("não foi possível transmitir: {}", media_unavailable()));
    }
  } else if (std::holds_alternative<command::CloseTransmitPreview>(c)) {
    ctx.state.write([](SharedSessionState& s) {
      s.live_change_pending = false;
      s.live_change_refused.reset();
    });
  } else if (std::holds_alternative<command::UpdateLive>(c)) {
    not_transmitting("UpdateLive");
  } else if (std::holds_alternative<command::SwitchMonitor>(c)) {
    not_transmitting("SwitchMonitor");
  } else if (std::holds_alternative<command::UpdateMixer>(c)) {
    not_transmitting("UpdateMixer");
  } else if (std::holds_alternative<command::StopLive>(c)) {
    not_transmitting("StopLive");
  } else if (std::holds_alternative<command::RevokeAllControl>(c)) {
    not_transmitting("RevokeAllControl");
  } else if (std::holds_alternative<command::RestartCapture>(c)) {
    not_transmitting("RestartCapture");
  } else if (std::holds_alternative<command::SetCaptureAudioMuted>(c)) {
    not_transmitting("SetCaptureAudioMuted");
  } else if (std::holds_alternative<command::RetryStream>(c)) {
    publish_member_views(ctx.state, current_member_views(ctx));
  } else if (auto* w = std::get_if<command::WatchMember>(&c)) {
    push_notice(ctx.state, fmt::format("não foi possível assistir {}: {}", w->member, media_unavailable()));
  } else if (auto* u = std::get_if<command::UnwatchMember>(&c)) {
    auto parked = std::find_if(ctx.parked.begin(), ctx.parked.end(),
                               [&](const ParkedWatch& p) { return p.entry.member == u->member; });
    if (parked != ctx.parked.end()) {
      auto name = parked->entry.identity ? parked->entry.identity->second : display_name(ctx, u->member);
      ctx.parked.erase(parked);
      push_notice(ctx.state, fmt::format("parou de esperar {}", name));
      publish_member_views(ctx.state, current_member_views(ctx));
    }
  } else if (auto* m = std::get_if<command::SetStreamMuted>(&c)) {
    for (auto& p : ctx.parked) {
      if (p.entry.member == m->member) {
        p.entry.muted = m->muted;
        p.view.muted = m->muted;
        publish_member_views(ctx.state, current_member_views(ctx));
        break;
      }
    }
  } else if (auto* v = std::get_if<command::SetStreamVolume>(&c)) {
    const float volume = std::clamp(v->volume, 0.0F, 1.0F);
    for (auto& p : ctx.parked) {
      if (p.entry.member == v->member) {
        p.entry.volume = volume;
        p.view.volume = volume;
        publish_member_views(ctx.state, current_member_views(ctx));
        break;
      }
    }
  } else if (auto* q = std::get_if<command::SetStreamQuality>(&c)) {
    for (auto& p : ctx.parked) {
      if (p.entry.member == q->member) {
        p.entry.max_height = q->max_height;
        p.view.max_height = q->max_height;
        publish_member_views(ctx.state, current_member_views(ctx));
        break;
      }
    }
  } else if (auto* t = std::get_if<command::RequestWhipToken>(&c)) {
    co_return co_await sent_or_error(ctx, client::WhipToken{t->color});
  } else if (auto* s = std::get_if<command::RequestShareToken>(&c)) {
    ctx.share_token_for = s->member;
    co_return co_await sent_or_error(ctx, client::ShareToken{});
  } else if (auto* o = std::get_if<command::SetClipOptions>(&c)) {
    ctx.clip_length = std::chrono::seconds(o->length);
    ctx.clip_dir = o->folder;
  } else if (std::holds_alternative<command::SaveClip>(c)) {
    runtime::log_event(kLogTarget, debug, "clipe sem fluxo assistido: nada a salvar");
  } else if (auto* r = std::get_if<command::RequestControl>(&c)) {
    // Control is asked for a watched stream; the watch starts first and its failure ends the request.
    if (!ctx.watch_legs.contains(r->member)) {
      push_notice(ctx.state, fmt::format("não foi possível assistir {}: {}", r->member, media_unavailable()));
      co_return Result(false);
    }
    const auto kind = r->gamepad_only ? protocol::ControlKind::Play : protocol::ControlKind::Control;
    if (auto sent = co_await send_to_server(ctx, client::ControlRequest{r->member, kind}); !sent)
      co_return std::unexpected(std::move(sent.error()));
    note_control_request_sent(ctx.state, r->member, kind, ctx.clock.now());
    push_notice(ctx.state, fmt::format("pedido enviado a {}: {}", display_name(ctx, r->member),
                                       r->gamepad_only ? "jogar" : "controle"));
  } else if (auto* g = std::get_if<command::GrantControl>(&c)) {
    remove_control_request(ctx.state, g->session);
    co_return co_await sent_or_error(ctx, client::ControlGrant{g->session, g->permissions});
  } else if (auto* p = std::get_if<command::SetControlPermissions>(&c)) {
    co_return co_await sent_or_error(ctx, client::ControlSet{p->session, p->permissions});
  } else if (auto* l = std::get_if<command::SetControlIdleLimit>(&c)) {
    apply_control_idle_limit(ctx, l->seconds);
  } else if (auto* d = std::get_if<command::DenyControl>(&c)) {
    remove_control_request(ctx.state, d->session);
  } else if (auto* rc = std::get_if<command::RevokeControl>(&c)) {
    co_return co_await sent_or_error(ctx, client::ControlRevoke{rc->stream, rc->controller});
  }
  co_return Result(false);
}

}  // namespace zorvane::session
