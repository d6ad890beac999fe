#include <algorithm>

#include "app/runtime/logging.hpp"
#include "app/session/context.hpp"
#include "app/session/control_effects.hpp"
#include "app/session/live_change.hpp"
#include "app/session/member_texts.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/transmission.hpp"
#include "app/session/transmission_commands.hpp"
#include "app/session/watching.hpp"
#include "base/overloaded.hpp"
#include "client/peer_media.hpp"

namespace zorvane::session {
namespace {

using runtime::kv;
using spdlog::level::debug;
using spdlog::level::warn;
using Result = std::expected<bool, SessionError>;
namespace client = protocol::client;

std::string display_name(const SessionContext& ctx, SessionId member) {
  return member_name(ctx.room, member);
}

// The leave sequence: stop what runs, tell the server, close what remains.
asio::awaitable<Result> leave_room(SessionContext& ctx) {
  ctx.pending_start.reset();
  release_live(ctx.live);
  ctx.granted.clear();
  ctx.watch_legs.clear();
  ctx.parked.clear();
  if (ctx.ws) {
    const protocol::ClientMessage message{client::Leave{}};
    if (auto sent = co_await send_to_server(ctx, message); !sent) {
      runtime::log_event(kLogTarget, warn, "leave not sent", kv("err", fmt::format("{}", sent.error())));
    } else {
      co_await ctx.ws->close(runtime::system_clock());
    }
  }
  leave_cleanup(ctx);
  push_notice(ctx.state, "saiu da sala");
  co_return Result(true);
}

asio::awaitable<Result> sent_or_error(SessionContext& ctx, protocol::ClientMessage message) {
  auto sent = co_await send_to_server(ctx, message);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return Result(false);
}

// Changes the parked watch of `member`, when one waits, and publishes the views.
template <class F>
void update_parked(SessionContext& ctx, SessionId member, F&& change) {
  auto parked = std::find_if(ctx.parked.begin(), ctx.parked.end(),
                             [&](const ParkedWatch& p) { return p.entry.member == member; });
  if (parked == ctx.parked.end()) return;
  std::forward<F>(change)(*parked);
  publish_member_views(ctx.state, current_member_views(ctx));
}

void on_join(SessionContext& ctx, const command::Join&) {
  push_notice(ctx.state, "já está na sala");
}

// Every start is answered under its request number, so the window keeps the form's choices only for one that ran.
asio::awaitable<Result> start_live(SessionContext& ctx, LiveDescription wanted, bool show_pointer,
                                   std::uint64_t request) {
  if (ctx.live || ctx.pending_start) {
    push_notice(ctx.state, "já está transmitindo");
    publish_start_result(ctx.state, request, "já está transmitindo");
    co_return Result(false);
  }
  if (std::holds_alternative<capture::source::Camera>(wanted.source)) wanted.overlay.reset();
  // The start ends later, beside the loop's other work; its outcome is published when it does.
  const StartPurpose purpose = start_purpose::Command{request};
  if (auto started = co_await start_transmission(ctx, std::move(wanted), show_pointer, purpose); !started)
    co_await report_start_failure(ctx, purpose, started.error());
  co_return Result(false);
}

asio::awaitable<Result> on_start_live(SessionContext& ctx, const command::StartLive& c) {
  return start_live(ctx, LiveDescription{c.source, c.preset, c.overlay}, c.show_pointer, c.request);
}

// The form's pointer choice is kept as the user's; while a controller holds keyboard or mouse the change leaves the
// pointer out.
void on_update_live(SessionContext& ctx, const command::UpdateLive& c) {
  bool pointer = c.show_pointer;
  if (ctx.live) {
    ctx.live->show_pointer = c.show_pointer;
    const SessionId own = ctx.joined_info ? ctx.joined_info->own_session : 0;
    if (own_entry_has_flag(ctx.room, own)) pointer = false;
  }
  live::apply_publication_change(ctx, c.request, c.publication,
                                 live::LiveChange{c.change.overlay, c.change.preset, pointer, c.change.source});
}

void on_switch_monitor(SessionContext& ctx, const command::SwitchMonitor& c) {
  switch_monitor(ctx, c.step);
}

void on_set_capture_muted(SessionContext& ctx, const command::SetCaptureAudioMuted& c) {
  set_capture_audio_muted(ctx, c.muted);
}

asio::awaitable<Result> on_restart_capture(SessionContext& ctx, const command::RestartCapture&) {
  if (auto restarted = co_await restart_capture(ctx, "solicitado pelo usuário", true); !restarted)
    co_return std::unexpected(std::move(restarted.error()));
  co_return Result(false);
}

void on_update_mixer(SessionContext& ctx, const command::UpdateMixer& c) {
  update_mixer(ctx, c.instance, c.revision, c.config);
}

asio::awaitable<Result> on_stop_live(SessionContext& ctx, const command::StopLive&) {
  give_up_pending_start(ctx);
  co_await stop_live(ctx, true);
  co_return Result(false);
}

asio::awaitable<Result> on_revoke_all(SessionContext& ctx, const command::RevokeAllControl&) {
  auto revoked = co_await revoke_all_control(ctx);
  if (!revoked) co_return std::unexpected(std::move(revoked.error()));
  co_return Result(false);
}

void on_retry_pads(SessionContext& ctx, const command::RetryVirtualPads&) {
  if (!ctx.live || !ctx.live->injector) return;
  ctx.live->injector->retry_pads();
  ctx.state.modify([](SharedSessionState& s) {
    if (s.live) s.live->gamepads_available.reset();
  });
}

void on_close_transmit_preview(SessionContext& ctx, const command::CloseTransmitPreview&) {
  live::close_source_preview(ctx);
}

void on_retry(SessionContext& ctx, const command::RetryStream& r) {
  auto it = ctx.watch_legs.find(r.member);
  if (it != ctx.watch_legs.end()) {
    auto& leg = it->second;
    if (leg.recovery.reset(ctx.clock.now())) {
      leg.audio_backoff = {};
      leg.audio_unavailable = false;
      leg.excluded_decoders.clear();
      leg.video.reset();
      leg.view.state = playback::Recovering{};
      if (leg.peer) zorvane::client::request_keyframe(*leg.peer);
    }
  }
  publish_member_views(ctx.state, current_member_views(ctx));
}

asio::awaitable<Result> on_watch(SessionContext& ctx, const command::WatchMember& w) {
  if (auto watched = co_await watch_stream(ctx, w.member, w.low_latency); !watched) {
    push_notice(ctx.state, fmt::format("não foi possível assistir {}: {}", w.member, watched.error()));
    co_await unwatch_stream(ctx, w.member, false);
  }
  co_return Result(false);
}

asio::awaitable<Result> on_unwatch(SessionContext& ctx, const command::UnwatchMember& u) {
  auto parked = std::find_if(ctx.parked.begin(), ctx.parked.end(),
                             [&](const ParkedWatch& p) { return p.entry.member == u.member; });
  if (parked == ctx.parked.end()) {
    co_await unwatch_stream(ctx, u.member, true);
    co_return Result(false);
  }
  auto name = parked->entry.identity ? parked->entry.identity->second : display_name(ctx, u.member);
  ctx.parked.erase(parked);
  push_notice(ctx.state, fmt::format("parou de esperar {}", name));
  publish_member_views(ctx.state, current_member_views(ctx));
  co_return Result(false);
}

void on_set_muted(SessionContext& ctx, const command::SetStreamMuted& m) {
  if (auto it = ctx.watch_legs.find(m.member); it != ctx.watch_legs.end()) {
    it->second.view.muted = m.muted;
    if (it->second.audio) g_object_set(it->second.audio->volume.get(), "mute", m.muted ? TRUE : FALSE, nullptr);
    publish_member_views(ctx.state, current_member_views(ctx));
    return;
  }
  update_parked(ctx, m.member, [&](ParkedWatch& p) {
    p.entry.muted = m.muted;
    p.view.muted = m.muted;
  });
}

void on_set_volume(SessionContext& ctx, const command::SetStreamVolume& v) {
  const float volume = std::clamp(v.volume, 0.0F, 1.0F);
  if (auto it = ctx.watch_legs.find(v.member); it != ctx.watch_legs.end()) {
    it->second.view.volume = volume;
    if (it->second.audio) g_object_set(it->second.audio->volume.get(), "volume", static_cast<double>(volume), nullptr);
    publish_member_views(ctx.state, current_member_views(ctx));
    return;
  }
  update_parked(ctx, v.member, [&](ParkedWatch& p) {
    p.entry.volume = volume;
    p.view.volume = volume;
  });
}

asio::awaitable<Result> on_set_quality(SessionContext& ctx, const command::SetStreamQuality& q) {
  if (auto it = ctx.watch_legs.find(q.member); it != ctx.watch_legs.end()) {
    it->second.view.max_height = q.max_height;
    publish_member_views(ctx.state, current_member_views(ctx));
    const protocol::ClientMessage message = client::SetLayer{q.member, q.max_height};
    if (auto sent = co_await send_to_server(ctx, message); !sent) co_return std::unexpected(std::move(sent.error()));
    push_notice(ctx.state, fmt::format("qualidade de {}: {}", display_name(ctx, q.member),
                                       q.max_height ? fmt::format("até {}p", *q.max_height) : "automática"));
    co_return Result(false);
  }
  update_parked(ctx, q.member, [&](ParkedWatch& p) {
    p.entry.max_height = q.max_height;
    p.view.max_height = q.max_height;
  });
  co_return Result(false);
}

asio::awaitable<Result> on_share_token(SessionContext& ctx, const command::RequestShareToken& c) {
  ctx.share_token_for = c.member;
  return sent_or_error(ctx, client::ShareToken{});
}

// The OBS card shows a request in flight until the server answers it.
asio::awaitable<Result> on_whip_token(SessionContext& ctx, const command::RequestWhipToken& c) {
  auto sent = co_await send_to_server(ctx, client::WhipToken{c.color});
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  state_whip_requested(ctx.state);
  co_return Result(false);
}

// Control is asked for a watched stream; the watch starts first and its failure ends the request.
asio::awaitable<Result> on_request_control(SessionContext& ctx, const command::RequestControl& r) {
  if (!ctx.watch_legs.contains(r.member)) {
    if (auto watched = co_await watch_stream(ctx, r.member, true); !watched) {
      push_notice(ctx.state, fmt::format("não foi possível assistir {}: {}", r.member, watched.error()));
      co_await unwatch_stream(ctx, r.member, false);
      co_return Result(false);
    }
  }
  const auto kind = r.gamepad_only ? protocol::ControlKind::Play : protocol::ControlKind::Control;
  const protocol::ClientMessage message = client::ControlRequest{r.member, kind};
  if (auto sent = co_await send_to_server(ctx, message); !sent) co_return std::unexpected(std::move(sent.error()));
  add_control_ask(ctx.room, r.member, kind, ctx.clock.now());
  publish(ctx.state, ctx.room);
  push_notice(ctx.state, fmt::format("pedido enviado a {}: {}", display_name(ctx, r.member),
                                     r.gamepad_only ? "jogar" : "controle"));
  co_return Result(false);
}

// This host's consent changes at once; the injector takes it when the player is listed already, so a narrowed
// kind is released and denied before the server's answer comes back.
void consent(SessionContext& ctx, SessionId session, const protocol::ControlPermissions& permissions) {
  const auto controls = [&] {
    const auto listed = own_controllers(ctx);
    return std::any_of(listed.begin(), listed.end(),
                       [&](const host_input::ControllerEntry& e) { return e.session == session; });
  };
  const bool before = controls();
  ctx.granted[session] = permissions;
  if (before || controls()) install_own_controllers(ctx);
}

asio::awaitable<Result> on_grant(SessionContext& ctx, const command::GrantControl& c) {
  consent(ctx, c.session, c.permissions);
  remove_control_request(ctx.room, c.session);
  publish(ctx.state, ctx.room);
  return sent_or_error(ctx, client::ControlGrant{c.session, c.permissions});
}

asio::awaitable<Result> on_set_permissions(SessionContext& ctx, const command::SetControlPermissions& c) {
  consent(ctx, c.session, c.permissions);
  return sent_or_error(ctx, client::ControlSet{c.session, c.permissions});
}

void on_idle_limit(SessionContext& ctx, const command::SetControlIdleLimit& c) {
  apply_control_idle_limit(ctx, c.seconds);
}

void on_deny(SessionContext& ctx, const command::DenyControl& c) {
  ctx.granted.erase(c.session);
  install_own_controllers(ctx);
  remove_control_request(ctx.room, c.session);
  publish(ctx.state, ctx.room);
}

asio::awaitable<Result> on_revoke(SessionContext& ctx, const command::RevokeControl& c) {
  if (c.controller) {
    ctx.granted.erase(*c.controller);
  } else {
    ctx.granted.clear();
  }
  // What the controller holds is released now, not when the server's answer comes back.
  install_own_controllers(ctx);
  return sent_or_error(ctx, client::ControlRevoke{c.stream, c.controller});
}

}  // namespace

asio::awaitable<Result> handle_room_command(SessionContext& ctx, std::optional<SessionCommand> command) {
  if (!command) co_return co_await leave_room(ctx);
  const Result stays(false);
  const overloaded handlers{
      [&](const command::Join& c) { return at_once(on_join, ctx, c, stays); },
      [&](const command::StartLive& c) { return on_start_live(ctx, c); },
      [&](const command::UpdateLive& c) { return at_once(on_update_live, ctx, c, stays); },
      [&](const command::CloseTransmitPreview& c) { return at_once(on_close_transmit_preview, ctx, c, stays); },
      [&](const command::SwitchMonitor& c) { return at_once(on_switch_monitor, ctx, c, stays); },
      [&](const command::UpdateMixer& c) { return at_once(on_update_mixer, ctx, c, stays); },
      [&](const command::StopLive& c) { return on_stop_live(ctx, c); },
      [&](const command::RevokeAllControl& c) { return on_revoke_all(ctx, c); },
      [&](const command::RetryVirtualPads& c) { return at_once(on_retry_pads, ctx, c, stays); },
      [&](const command::RestartCapture& c) { return on_restart_capture(ctx, c); },
      [&](const command::SetCaptureAudioMuted& c) { return at_once(on_set_capture_muted, ctx, c, stays); },
      [&](const command::RetryStream& c) { return at_once(on_retry, ctx, c, stays); },
      [&](const command::WatchMember& c) { return on_watch(ctx, c); },
      [&](const command::UnwatchMember& c) { return on_unwatch(ctx, c); },
      [&](const command::SetStreamMuted& c) { return at_once(on_set_muted, ctx, c, stays); },
      [&](const command::SetStreamVolume& c) { return at_once(on_set_volume, ctx, c, stays); },
      [&](const command::SetStreamQuality& c) { return on_set_quality(ctx, c); },
      [&](const command::RequestWhipToken& c) { return on_whip_token(ctx, c); },
      [&](const command::RequestShareToken& c) { return on_share_token(ctx, c); },
      [&](const command::SetClipOptions& c) { return at_once(set_clip_options, ctx, c, stays); },
      [&](const command::SaveClip& c) { return at_once(save_clip, ctx, c, stays); },
      [&](const command::RequestControl& c) { return on_request_control(ctx, c); },
      [&](const command::GrantControl& c) { return on_grant(ctx, c); },
      [&](const command::SetControlPermissions& c) { return on_set_permissions(ctx, c); },
      [&](const command::SetControlIdleLimit& c) { return at_once(on_idle_limit, ctx, c, stays); },
      [&](const command::DenyControl& c) { return at_once(on_deny, ctx, c, stays); },
      [&](const command::RevokeControl& c) { return on_revoke(ctx, c); },
      [&](const command::Leave&) { return leave_room(ctx); },
  };
  co_return co_await std::visit(handlers, *command);
}

}  // namespace zorvane::session
