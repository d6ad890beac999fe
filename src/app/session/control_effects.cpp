#include "app/session/control_effects.hpp"

#include <fmt/format.h>
#include <gst/gst.h>

#include <algorithm>
#include <utility>

#include "app/media/pipeline.hpp"
#include "app/runtime/logging.hpp"
#include "app/session/control_tokens.hpp"
#include "app/session/live_change.hpp"
#include "app/session/member_texts.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/transmission.hpp"

namespace zorvane::session {
namespace {

using runtime::kv;
using spdlog::level::debug;
using spdlog::level::warn;

std::optional<SessionId> own_stream(const SessionContext& ctx) {
  if (!ctx.joined_info) return std::nullopt;
  return ctx.joined_info->own_session;
}

// An element property that may be written while the pipeline plays.
bool writable_while_playing(GstElement* element, const char* name) {
  auto* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
  return spec != nullptr && (spec->flags & G_PARAM_WRITABLE) && (spec->flags & GST_PARAM_MUTABLE_PLAYING);
}

ControlView fresh_control_view(const PlayerEntry& role, bool asked) {
  ControlView view;
  view.keyboard = role.keyboard;
  view.mouse = role.mouse;
  view.gamepad = role.gamepad;
  view.asked = asked;
  return view;
}

void open_control_channel(SessionContext& ctx, WatchLeg& leg, const PlayerEntry& role, bool asked) {
  auto& channel = leg.control_channel.emplace();
  if (ctx.options.gamepad_readers) {
    channel.gamepad_reader = ctx.options.gamepad_readers(leg.stream, ctx.pad_input);
    if (!channel.gamepad_reader)
      runtime::log_event(kLogTarget, warn, "leitor do controle de jogo não iniciou", kv("stream", leg.stream));
  }
  leg.view.control = fresh_control_view(role, asked);
}

}  // namespace

void install_own_controllers(SessionContext& ctx) {
  if (!ctx.live || !ctx.live->injector) return;
  auto controllers = own_controllers(ctx);
  if (controllers.empty()) {
    ctx.live->injector->reset();
    ctx.live->refusal_windows.clear();
    return;
  }
  ctx.live->injector->set_permissions(controllers);
}

void set_capture_cursor(SessionContext& ctx, bool hide) {
  if (!ctx.live) return;
  auto& live = *ctx.live;
  const bool wanted = hide ? false : live.show_pointer;
  if (live.pointer == wanted) return;
  const std::string_view what = hide ? "cursor fora da captura (controle remoto)" : "cursor de volta à captura";
  auto source = media::find_element(live.capture.pipeline.get(), "capture_source");
  const bool in_place = source && writable_while_playing(source.get(), "show-cursor");
  if (in_place) {
    g_object_set(source.get(), "show-cursor", wanted ? TRUE : FALSE, nullptr);
    live.pointer = wanted;
    push_notice(ctx.state, fmt::format("{}: ao vivo", what));
  } else if (live.pending) {
    // The next player update asks again once the change under way ended.
    runtime::log_event(kLogTarget, debug, "pointer change waits for the change under way", kv("what", what));
  } else {
    // A capture that cannot change it while running (ximagesrc) needs a new capture: a live change.
    runtime::log_event(kLogTarget, debug, "pointer change through a live change", kv("what", what));
    live::apply_own_change(ctx, live.description.source, wanted);
  }
}

void ensure_cursor_reader(SessionContext& ctx) {
  if (!ctx.live || ctx.live->cursor_reader || !ctx.options.cursor_readers) return;
  ctx.live->cursor_reader = ctx.options.cursor_readers(ctx.live->description.source, ctx.cursor_sender);
}

void stop_cursor_reader(SessionContext& ctx) {
  if (ctx.live) ctx.live->cursor_reader.reset();
}

void apply_players_to_transmission(SessionContext& ctx, std::optional<SessionId> old_controller,
                                   std::optional<SessionId> new_controller) {
  if (!ctx.live) return;
  install_own_controllers(ctx);
  ctx.live->last_control_input =
      next_last_control_input(old_controller, new_controller, ctx.live->last_control_input, ctx.clock.now());
  if (new_controller) {
    set_capture_cursor(ctx, true);
    ensure_cursor_reader(ctx);
  } else {
    stop_cursor_reader(ctx);
    set_capture_cursor(ctx, false);
  }
}

void apply_own_role(SessionContext& ctx, SessionId stream, const std::optional<PlayerEntry>& own_role, bool asked) {
  auto it = ctx.watch_legs.find(stream);
  bool reported = false;
  if (it != ctx.watch_legs.end()) {
    auto& leg = it->second;
    if (own_role && !leg.control_channel) {
      open_control_channel(ctx, leg, *own_role, asked);
      reported = true;
    } else if (own_role) {
      if (leg.view.control) {
        leg.view.control->keyboard = own_role->keyboard;
        leg.view.control->mouse = own_role->mouse;
        leg.view.control->gamepad = own_role->gamepad;
      }
    } else if (leg.control_channel) {
      leg.control_channel.reset();
      leg.view.control.reset();
      leg.view.cursor.reset();
      reported = true;
    }
  }
  if (!own_role && !reported) return;
  publish_member_views(ctx.state, current_member_views(ctx));
  if (!reported) return;
  const auto host = member_label(ctx.room, stream);
  if (!own_role) {
    push_notice(ctx.state, fmt::format("você não controla mais {}", host));
  } else if (player_controls(*own_role)) {
    push_notice(ctx.state, asked ? fmt::format("você controla {}", host)
                                 : fmt::format("{} deu o controle da tela a você: clique no vídeo para assumir", host));
  } else {
    push_notice(ctx.state, fmt::format("você joga em {} (controle de jogo)", host));
  }
}

void restore_control_channel(SessionContext& ctx, SessionId stream) {
  auto it = ctx.watch_legs.find(stream);
  if (it == ctx.watch_legs.end() || it->second.control_channel || !ctx.joined_info) return;
  const SessionId own = ctx.joined_info->own_session;
  auto role = player_entry(ctx.room, stream, own);
  if (role) open_control_channel(ctx, it->second, *role, false);
}

std::string idle_duration_text(std::chrono::seconds idle) {
  if (idle < std::chrono::seconds(60)) return fmt::format("{} s", idle.count());
  return fmt::format("{} min", idle.count() / 60);
}

std::optional<SessionId> own_keyboard_or_mouse_player(const SessionContext& ctx) {
  const auto own = own_stream(ctx);
  if (!own) return std::nullopt;
  for (const auto& p : players_of(ctx.room, *own)) {
    if (player_controls(p)) return p.session;
  }
  return std::nullopt;
}

void release_for_lost_legs(SessionContext& ctx, std::span<const SessionId> viewers) {
  if (!ctx.live || !ctx.live->injector || viewers.empty()) return;
  // The holder as the injector sees it: the first listed and granted entry with keyboard or mouse.
  const auto controllers = own_controllers(ctx);
  const auto holder = std::find_if(controllers.begin(), controllers.end(), [](const host_input::ControllerEntry& e) {
    return e.permissions.keyboard || e.permissions.mouse;
  });
  if (holder == controllers.end() || std::find(viewers.begin(), viewers.end(), holder->session) == viewers.end())
    return;
  ctx.live->injector->release_all();
  runtime::log_event(kLogTarget, debug, "perna do controlador trocada: entrada solta", kv("session", holder->session));
}

boost::asio::awaitable<std::expected<void, SessionError>> revoke_idle_controller(SessionContext& ctx,
                                                                                 std::chrono::seconds idle) {
  using Result = std::expected<void, SessionError>;
  const auto own = own_stream(ctx);
  const auto player = own_keyboard_or_mouse_player(ctx);
  if (!own || !ctx.live || !player) co_return Result{};
  if (ctx.live->injector) ctx.live->injector->release_all();
  ctx.live->last_control_input = ctx.clock.now();
  // This host's consent goes with the server's grant: input that is still on its way is not injected.
  ctx.granted.erase(*player);
  install_own_controllers(ctx);
  push_notice(ctx.state, fmt::format("controle de {} revogado: {} sem entrada", member_label(ctx.room, *player),
                                     idle_duration_text(idle)));
  // Built before the wait: GCC 12 destroys temporaries of a co_await expression twice.
  const protocol::ClientMessage message{protocol::client::ControlRevoke{*own, *player}};
  co_return co_await send_to_server(ctx, message);
}

}  // namespace zorvane::session
