#include "app/session/session.hpp"

#include <fmt/ostream.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <tuple>

#include "app/media/capture_source.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/queue_async.hpp"
#include "app/runtime/thread.hpp"
#include "app/runtime/worker.hpp"
#include "app/session/address.hpp"
#include "app/session/context.hpp"
#include "app/session/frames.hpp"
#include "app/session/member_texts.hpp"
#include "app/session/session_options.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/transmission.hpp"
#include "app/session/transmission_commands.hpp"
#include "app/session/wait.hpp"
#include "app/session/watching.hpp"
#include "base/overloaded.hpp"
#include "protocol/printed.hpp"

namespace zorvane::session {
namespace {

using runtime::kv;
using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;

constexpr auto kJoinItemLimit = std::chrono::seconds(5);
// A server that keeps talking without ever answering `joined` must not keep the session connecting for ever.
constexpr auto kJoinOverallLimit = std::chrono::seconds(20);

std::string err_text(const SessionError& e) {
  return fmt::format("{}", e);
}

void thread_main(SessionOptions options, std::shared_ptr<const DirectRoutePreference> p2p_direct, StateSender state,
                 WakeHook frame_ready, runtime::Receiver<SessionCommand> commands, runtime::Receiver<InputBatch> input,
                 runtime::Sender<InputBatch> pad_input) {
  runtime::RuntimeFailure failure{
      spdlog::level::err, std::string(kLogTarget), "a sessão não conseguiu montar o runtime assíncrono", {}};
  runtime::run_runtime(failure, [&](asio::io_context&) -> asio::awaitable<void> {
    return [](SessionContext ctx,
              std::shared_ptr<const DirectRoutePreference> preference) -> asio::awaitable<void> {
      ctx.p2p_direct = std::move(preference);
      co_await task(ctx);
    }(SessionContext(std::move(options), std::move(state), std::move(frame_ready), std::move(commands),
                                                                       std::move(input), std::move(pad_input)),
                                                                       std::move(p2p_direct));
  });
}

bool send_logged(const SessionHandle& handle, SessionCommand command, std::string_view message) {
  auto sent = handle.commands.try_send(std::move(command));
  if (sent) return true;
  runtime::log_event(kLogTarget, warn, message);
  return false;
}

// The next command: those kept during the first connection first, then the queue's (none once it closed).
asio::awaitable<std::optional<SessionCommand>> next_command(SessionContext& ctx) {
  if (ctx.deferred.empty()) co_return co_await ctx.commands.async_receive();
  auto command = std::move(ctx.deferred.front());
  ctx.deferred.pop_front();
  co_return command;
}

// Waits on the command queue during a first connection attempt: a Leave (or a closed queue) ends the wait, any
// other command is kept for the room loop.
asio::awaitable<void> wait_for_leave(SessionContext& ctx) {
  for (;;) {
    auto command = co_await ctx.commands.async_receive();
    if (!command || std::holds_alternative<command::Leave>(*command)) co_return;
    ctx.deferred.push_back(std::move(*command));
  }
}

// Applies the commands that arrive while reconnecting; returns when one of them ends the session.
asio::awaitable<void> serve_while_reconnecting(SessionContext& ctx, std::vector<ResumeWatch>& resume,
                                               std::optional<SavedTransmission>& saved) {
  for (;;) {
    auto command = co_await next_command(ctx);
    if (command_while_reconnecting(resume, saved, command, ctx.clock.now())) co_return;
  }
}

// The transmission to start again after the rejoin: the running one's description, or the change's while one is
// prepared or awaits the server.
SavedTransmission transmission_to_resume(const LiveTransmission& live) {
  SavedTransmission saved{live.description, false, live.show_pointer};
  if (live.pending) {
    const auto& change = live.pending->change;
    saved.description = LiveDescription{change.source, change.preset, change.overlay};
  }
  return saved;
}

// What the room loop leaves behind when the connection is lost: the transmission and the watches to restore.
void take_for_resume(SessionContext& ctx, std::vector<ResumeWatch>& resume, std::optional<SavedTransmission>& saved) {
  if (ctx.live) {
    saved = transmission_to_resume(*ctx.live);
    release_live(ctx.live);
  } else if (ctx.pending_start) {
    // A start still being prepared begins again after the rejoin, with a new dialog for the system's chooser.
    saved = SavedTransmission{ctx.pending_start->wanted, false, ctx.pending_start->show_pointer};
    ctx.pending_start.reset();
  }
  for (auto& [stream, leg] : ctx.watch_legs)
    resume.push_back(resume_entry(stream, leg));
  for (auto& parked : ctx.parked)
    resume.push_back(parked.entry);
  std::stable_sort(resume.begin(), resume.end(), [](const auto& a, const auto& b) { return a.since < b.since; });
  ctx.watch_legs.clear();
  ctx.parked.clear();
}

std::vector<MemberView> views_of(const std::vector<ResumeWatch>& resume) {
  std::vector<MemberView> views;
  for (const auto& e : resume)
    views.push_back(resume_view(e));
  return views;
}

// Restores what ran before the connection was lost, once `joined` came again.
asio::awaitable<void> resume_after_rejoin(SessionContext& ctx, std::vector<ResumeWatch> resume,
                                          std::optional<SavedTransmission> saved) {
  if (saved) {
    if (!capture::source_available(saved->description.source)) {
      push_notice(ctx.state, fmt::format("fonte encerrada ({}): transmissão não retomada",
                                         capture::source_label(saved->description.source)));
    } else {
      // Its sound's mute is put back once the start has ended.
      const StartPurpose purpose = start_purpose::Resume{saved->audio_muted};
      if (auto started = co_await start_transmission(ctx, saved->description, saved->show_pointer, purpose); !started)
        co_await report_start_failure(ctx, purpose, started.error());
    }
  }
  // The window must not go on showing a transmission that did not come back.
  if (!ctx.live && !ctx.pending_start) state_live_stopped(ctx.state, ctx.room, std::nullopt);
  // Copies: the room changes while the watches start.
  const auto streams = ctx.room.streams;
  const auto members = ctx.room.members;
  for (auto& entry : resume) {
    if (std::find(streams.begin(), streams.end(), entry.member) != streams.end()) {
      auto watched = co_await watch_stream(ctx, entry.member, entry.low_latency);
      if (!watched) {
        push_notice(ctx.state, fmt::format("não foi possível voltar a assistir {}: {}", entry.member, watched.error()));
        co_await unwatch_stream(ctx, entry.member, false);
        continue;
      }
      if (auto it = ctx.watch_legs.find(entry.member); it != ctx.watch_legs.end()) {
        it->second.view.muted = entry.muted;
        it->second.view.volume = entry.volume;
        it->second.view.max_height = entry.max_height;
        it->second.since = entry.since;
      }
      if (entry.max_height) {
        const protocol::ClientMessage message = protocol::client::SetLayer{entry.member, entry.max_height};
        if (auto sent = co_await send_to_server(ctx, message); !sent)
          runtime::log_event(kLogTarget, warn, "set_layer na retomada", kv("err", err_text(sent.error())));
      }
      continue;
    }
    if (entry.identity) {
      const protocol::Member* same = nullptr;
      for (const auto& m : members) {
        if (member_key(m) == entry.identity->first &&
            std::find(streams.begin(), streams.end(), m.session) != streams.end())
          same = &m;
      }
      if (same != nullptr) {
        // Back under a new id: resumed as a parked watch would be, so the screens follow the rename. Built before
        // the wait: GCC 12 destroys temporaries of a co_await expression twice.
        ParkedWatch parked{entry, ctx.clock.now(), resume_view(entry)};
        const SessionId new_stream = same->session;
        co_await resume_watch(ctx, std::move(parked), new_stream);
        continue;
      }
      push_notice(ctx.state, fmt::format("{} ainda não voltou: o bloco espera {} s", entry.identity->second,
                                         kParkedWatchWait.count()));
      MemberView view = resume_view(entry);
      view.state = playback::Waiting{entry.identity->second};
      ctx.parked.push_back(ParkedWatch{entry, ctx.clock.now(), std::move(view)});
      continue;
    }
    push_notice(ctx.state, fmt::format("{} não está mais transmitindo", member_label(ctx.room, entry.member)));
  }
  publish_member_views(ctx.state, current_member_views(ctx));
  co_return;
}

// The room session after the first join: the room loop, and reconnection when the connection is lost.
asio::awaitable<std::expected<void, SessionError>> room_session(SessionContext& ctx, const command::Join& join) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    auto ended = co_await room_loop(ctx);
    if (ended) co_return ended;
    if (!worth_reconnecting(ended.error())) co_return ended;
    const auto reason = err_text(ended.error());
    runtime::log_event(kLogTarget, warn, "conexão perdida: reconectando", kv("motivo", reason),
                       kv("detalhe", debug_form(ended.error())));

    std::vector<ResumeWatch> resume;
    std::optional<SavedTransmission> saved;
    take_for_resume(ctx, resume, saved);
    ctx.ws.reset();
    ctx.current_room.reset();
    ctx.joined_info.reset();
    ctx.announced_heights.clear();
    ctx.announced_colors.clear();
    ctx.announced_low_latency.clear();
    if (saved) saved->audio_muted = ctx.room.live_audio_muted;
    clear_presence(ctx.room);
    publish_reconnecting(ctx.state, ctx.room, reason, saved.has_value(), views_of(resume));
    push_notice(ctx.state, fmt::format("conexão perdida ({}): reconectando", reason));
    const MonoTime lost_at = ctx.clock.now();

    for (std::uint32_t attempt = 1;; ++attempt) {
      const MonoTime next = ctx.clock.now() + reconnect_delay(attempt, reconnect_jitter(ctx.clock));
      publish_reconnect_progress(ctx.state, views_of(resume), attempt, next, saved.has_value());
      auto waited = co_await (sleep_until(ctx.clock, next) || serve_while_reconnecting(ctx, resume, saved));
      if (waited.index() == 1) {
        leave_cleanup(ctx);
        push_notice(ctx.state, "saiu da sala");
        co_return std::expected<void, SessionError>{};
      }
      publish_reconnect_progress(ctx.state, views_of(resume), attempt, std::nullopt, saved.has_value());
      auto tried = co_await (connect_server(ctx, join, true) || serve_while_reconnecting(ctx, resume, saved));
      if (tried.index() == 1) {
        leave_cleanup(ctx);
        push_notice(ctx.state, "saiu da sala");
        co_return std::expected<void, SessionError>{};
      }
      auto& outcome = std::get<0>(tried);
      if (outcome) break;
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(ctx.clock.now() - lost_at);
      const bool retry =
          worth_reconnecting(outcome.error()) || std::holds_alternative<error::RoomClosed>(outcome.error());
      if (!retry || elapsed >= kReconnectWindow) co_return std::unexpected(std::move(outcome.error()));
      runtime::log_event(kLogTarget, info, "reconexão falhou", kv("attempt", attempt),
                         kv("err", err_text(outcome.error())));
      ctx.ws.reset();
    }
    co_await resume_after_rejoin(ctx, std::move(resume), std::move(saved));
  }
}

using Outcome = std::expected<void, SessionError>;

asio::awaitable<Outcome> done() {
  co_return Outcome{};
}

void set_idle_limit(SessionContext& ctx, const command::SetControlIdleLimit& c) {
  apply_control_idle_limit(ctx, c.seconds);
}

// A join outside a room: the first connection, which a Leave cancels, then the room session.
asio::awaitable<std::expected<void, SessionError>> join_room(SessionContext& ctx, const command::Join& join) {
  using namespace asio::experimental::awaitable_operators;
  if (ctx.ws) {
    push_notice(ctx.state, "já está na sala");
    co_return std::expected<void, SessionError>{};
  }
  auto first = co_await (connect_server(ctx, join, false) || wait_for_leave(ctx));
  if (first.index() == 1) {
    leave_cleanup(ctx);
    push_notice(ctx.state, "saiu da sala");
    co_return std::expected<void, SessionError>{};
  }
  if (auto& connected = std::get<0>(first); !connected) co_return std::move(connected);
  co_return co_await room_session(ctx, join);
}

}  // namespace

SessionContext::SessionContext(SessionOptions opts, StateSender state_sender, WakeHook frame_hook,
                               runtime::Receiver<SessionCommand> command_rx, runtime::Receiver<InputBatch> input_rx,
                               runtime::Sender<InputBatch> pad)
    : clock(*opts.clock),
      options(std::move(opts)),
      p2p_direct(std::make_shared<DirectRoutePreference>(options.p2p_direct)),
      state(std::move(state_sender)),
      frame_ready(std::move(frame_hook)),
      commands(std::move(command_rx)),
      input(std::move(input_rx)),
      pad_input(std::move(pad)),
      started(clock.now()),
      rng(std::random_device{}()) {
  std::tie(cursor_sender, cursor_updates) = runtime::bounded<protocol::ControlMessage>(kCursorQueue);
  std::tie(injector_sender, injector_events) =
      runtime::bounded<host_input::InjectorEvent>(host_input::kInjectorEventQueue);
}

SessionHandle spawn(WakeHook repaint, WakeHook frame_ready, SessionOptions options) {
  warn_test_switches(options.switches);
  auto [command_tx, command_rx] = runtime::bounded<SessionCommand>(kCommandQueue);
  auto [input_tx, input_rx] = runtime::bounded<InputBatch>(kInputQueue);
  auto pad_input = input_tx;
  auto [state_tx, state_rx] = make_state_channel(repaint);
  auto p2p_direct = std::make_shared<DirectRoutePreference>(options.p2p_direct);
  auto gamepads_forwarded = options.gamepads_forwarded;
  auto body = [options = std::move(options), p2p_direct, state = std::move(state_tx),
               frame_ready = std::move(frame_ready), commands = std::move(command_rx), input = std::move(input_rx),
               pad_input = std::move(pad_input)]() mutable {
    thread_main(std::move(options), std::move(p2p_direct), std::move(state), std::move(frame_ready),
                std::move(commands), std::move(input), std::move(pad_input));
  };
  (void)runtime::spawn_detached("session", std::move(body));
  return SessionHandle{std::move(command_tx), std::move(input_tx), std::move(state_rx), std::move(p2p_direct),
                       std::move(gamepads_forwarded)};
}

void set_p2p_direct(const SessionHandle& handle, bool allowed) {
  if (handle.p2p_direct) handle.p2p_direct->set(allowed);
}

void set_gamepads_forwarded(const SessionHandle& handle, bool forwarded) {
  if (handle.gamepads_forwarded) handle.gamepads_forwarded->store(forwarded, std::memory_order_relaxed);
}

bool gamepads_forwarded(const SessionHandle& handle) {
  return handle.gamepads_forwarded && handle.gamepads_forwarded->load(std::memory_order_relaxed);
}

bool send_command(const SessionHandle& handle, SessionCommand command) {
  return send_logged(handle, std::move(command), "sessão ocupada: comando descartado");
}

bool send_hotkey_command(const SessionHandle& handle, SessionCommand command) {
  return send_logged(handle, std::move(command), "sessão ocupada: atalho descartado");
}

SessionError media_unavailable() {
  return error::Leg{PeerError::unexpected("pernas de mídia indisponíveis nesta versão")};
}

std::vector<MemberView> current_member_views(const SessionContext& ctx) {
  std::vector<std::pair<MonoTime, MemberView>> all;
  for (const auto& [stream, leg] : ctx.watch_legs) {
    all.emplace_back(leg.since, leg.view);
    // A stream announced again (a restarted transmission) may carry another colour: read it at each publication.
    auto announced = ctx.announced_colors.find(stream);
    all.back().second.announced_color =
        announced != ctx.announced_colors.end() ? announced->second : protocol::ColorSpec{};
  }
  for (const auto& parked : ctx.parked)
    all.emplace_back(parked.entry.since, parked.view);
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<MemberView> out;
  for (auto& [since, view] : all)
    out.push_back(std::move(view));
  return out;
}

void apply_control_idle_limit(SessionContext& ctx, std::uint32_t seconds) {
  if (ctx.control_idle_fixed) {
    runtime::log_event(kLogTarget, spdlog::level::debug, "limite de ociosidade ignorado: fixado pelo ambiente",
                       runtime::kv("secs", seconds));
    return;
  }
  ctx.control_idle_limit = std::chrono::seconds(seconds);
  publish_control_idle_limit(ctx.state, ctx.control_idle_limit);
}

ResumeWatch resume_entry(SessionId stream, const WatchLeg& leg) {
  return ResumeWatch{leg.member_identity, leg.view.max_height,       leg.since,     stream,
                     leg.view.volume,     leg.requested_low_latency, leg.view.muted};
}

void set_clip_options(SessionContext& ctx, const command::SetClipOptions& options) {
  ctx.clip_dir = options.folder;
  ctx.clip_length = std::chrono::seconds(options.length);
}

SessionHandle spawn(WakeHook repaint, WakeHook frame_ready) {
  return spawn(std::move(repaint), std::move(frame_ready), SessionOptions{});
}

bool p2p_allowed(bool p2p_direct, const SessionSwitches& switches) {
  return p2p_direct && !switches.p2p_off;
}

asio::awaitable<std::expected<void, SessionError>> send_to_server(SessionContext& ctx,
                                                                  const protocol::ClientMessage& message) {
  if (!ctx.ws) co_return std::unexpected(error::WsClosed{});
  auto text = protocol::serialize_client_message(message);
  auto written =
      co_await within(ctx.clock, ctx.clock.now() + std::chrono::seconds(5), ctx.ws->write_text(std::move(text)));
  if (!written) co_return std::unexpected(error::Timeout{kStepSend});
  co_return std::move(*written);
}

asio::awaitable<std::expected<void, SessionError>> connect_server(SessionContext& ctx, const command::Join& join,
                                                                  bool reconnect) {
  auto room = protocol::is_valid_room_id(join.room);
  if (!room) co_return std::unexpected(error::Room{room.error()});
  if (!reconnect) {
    ctx.room = RoomState{};
    ctx.room_sfu_now->store(ctx.room.room_sfu);
    reset_state(ctx.state, ctx.room);
  }
  auto address = parse_server_address(join.server);
  if (!address) co_return std::unexpected(std::move(address.error()));
  ctx.base_url = address->base;

  auto opened = co_await open_connection(*address, ctx.options.tls, ctx.clock);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  ctx.ws.reset();
  ctx.ws.emplace(std::move(*opened));
  const auto remote = ctx.ws->remote();
  push_notice(ctx.state,
              fmt::format("servidor {} por {}", fmt::streamed(remote), remote.address().is_v6() ? "IPv6" : "IPv4"));
  ctx.ws->start_reading(ctx.clock);

  // Read once per join: the route asked for and the direct mesh offered follow the same choice.
  const bool direct = p2p_allowed(ctx.p2p_direct->allowed(), ctx.options.switches);
  const protocol::ClientMessage join_request = join_message(join, *room, direct);
  if (auto sent = co_await send_to_server(ctx, join_request); !sent) co_return sent;

  const MonoTime overall = ctx.clock.now() + kJoinOverallLimit;
  std::optional<protocol::server::Joined> joined;
  while (!joined) {
    if (!ctx.ws) co_return std::unexpected(error::WsClosed{});
    auto& inbox = ctx.ws->inbox();
    if (inbox.items.empty()) {
      const MonoTime deadline = std::min(ctx.clock.now() + kJoinItemLimit, overall);
      const bool arrived = co_await within(ctx.clock, deadline, inbox.arrived.wait());
      if (!arrived && inbox.items.empty()) co_return std::unexpected(error::Timeout{kStepAnswer});
      continue;
    }
    auto item = std::move(inbox.items.front());
    inbox.items.pop_front();
    inbox.drained.notify();
    auto read = read_server_message(item);
    if (!read) co_return std::unexpected(std::move(read.error()));
    if (!*read) continue;
    if (auto* j = std::get_if<protocol::server::Joined>(&**read)) {
      joined = std::move(*j);
    } else if (auto* e = std::get_if<protocol::server::Error>(&**read)) {
      if (e->code == protocol::ErrorCode::RoomClosed) co_return std::unexpected(error::RoomClosed{});
      co_return std::unexpected(error::Server{e->code, e->message});
    } else {
      push_notice(ctx.state, fmt::format("ignorando {} antes do joined", protocol::printed(**read)));
    }
    if (!joined && ctx.clock.now() >= overall) co_return std::unexpected(error::Timeout{kStepAnswer});
  }

  ctx.announced_heights.clear();
  ctx.announced_colors.clear();
  ctx.announced_low_latency.clear();
  for (const auto& l : joined->layers)
    ctx.announced_heights[l.stream] = layer_heights_desc(l.layers);
  for (const auto& c : joined->colors)
    ctx.announced_colors[c.stream] = c.color;
  for (const auto& c : joined->stream_capabilities)
    ctx.announced_low_latency[c.stream] = c.capabilities.low_latency;
  apply_joined(ctx.room, *joined);
  ctx.room_sfu_now->store(ctx.room.room_sfu);
  publish_joined(ctx.state, ctx.room);
  ctx.current_room = joined->room_id.text();
  ctx.joined_info = JoinedInfo{*room, remote, joined->session_id};
  ctx.force_ipv4 = false;

  using namespace protocol::client;
  const std::pair<bool, protocol::ClientMessage> enables[] = {
      {joined->reception_updates, EnableReceptionUpdates{}}, {joined->live_reconfigure, EnableLiveUpdates{}},
      {joined->remote_control, EnableRemoteControl{}},       {joined->direct_mesh && direct, EnableDirectMesh{}},
      {joined->direct_layers, EnableDirectLayers{}},         {joined->capabilities.has_value(), EnableRoomUpdates{}},
  };
  for (const auto& [wanted, message] : enables) {
    if (!wanted) continue;
    if (auto sent = co_await send_to_server(ctx, message); !sent) co_return sent;
  }
  push_notice(ctx.state, reconnect ? fmt::format("de volta à sala como {} ({})", joined->name, joined->session_id)
                                   : fmt::format("na sala como {} ({})", joined->name, joined->session_id));
  co_return std::expected<void, SessionError>{};
}

void leave_cleanup(SessionContext& ctx) {
  ctx.pending_start.reset();
  release_live(ctx.live);
  ctx.watch_legs.clear();
  ctx.parked.clear();
  while (ctx.input.try_receive()) {
  }
  ctx.ws.reset();
  ctx.current_room.reset();
  ctx.joined_info.reset();
  clear_presence(ctx.room);
  clear_room_state(ctx.state, ctx.room);
}

asio::awaitable<Outcome> run(SessionContext& ctx, SessionCommand command) {
  auto join_first = [&] {
    push_notice(ctx.state, "entre numa sala primeiro");
    return done();
  };
  const overloaded handlers{
      [&](const command::Join& c) { return join_room(ctx, c); },
      [&](const command::StartLive& c) {
        publish_start_result(ctx.state, c.request, "entre numa sala primeiro");
        return join_first();
      },
      [&](const command::UpdateLive&) { return join_first(); },
      [&](const command::CloseTransmitPreview&) { return join_first(); },
      [&](const command::SwitchMonitor&) { return join_first(); },
      [&](const command::UpdateMixer&) { return done(); },
      [&](const command::StopLive&) { return join_first(); },
      [&](const command::RevokeAllControl&) { return join_first(); },
      [&](const command::RetryVirtualPads&) { return done(); },
      [&](const command::RestartCapture&) { return join_first(); },
      [&](const command::SetCaptureAudioMuted&) { return join_first(); },
      [&](const command::RetryStream&) { return join_first(); },
      [&](const command::WatchMember&) { return join_first(); },
      [&](const command::UnwatchMember&) { return join_first(); },
      [&](const command::SetStreamMuted&) { return join_first(); },
      [&](const command::SetStreamVolume&) { return join_first(); },
      [&](const command::SetStreamQuality&) { return join_first(); },
      [&](const command::RequestWhipToken&) { return join_first(); },
      [&](const command::RequestShareToken&) { return join_first(); },
      [&](const command::SetClipOptions& c) { return at_once(set_clip_options, ctx, c, Outcome{}); },
      [&](const command::SaveClip& c) { return at_once(save_clip, ctx, c, Outcome{}); },
      [&](const command::RequestControl&) { return join_first(); },
      [&](const command::GrantControl&) { return join_first(); },
      [&](const command::SetControlPermissions&) { return join_first(); },
      [&](const command::SetControlIdleLimit& c) { return at_once(set_idle_limit, ctx, c, Outcome{}); },
      [&](const command::DenyControl&) { return join_first(); },
      [&](const command::RevokeControl&) { return join_first(); },
      [&](const command::Leave&) { return done(); },
  };
  co_return co_await std::visit(handlers, command);
}

asio::awaitable<void> task(SessionContext& ctx) {
  const auto& switches = ctx.options.switches;
  ctx.control_idle_limit = switches.control_idle_limit;
  ctx.control_idle_fixed = switches.control_idle_fixed;
  if (switches.control_idle_fixed) {
    runtime::log_event(kLogTarget, info, "limite de ociosidade do controle fixado pelo ambiente",
                       kv("secs", switches.control_idle_limit.count()));
  }
  ctx.started = ctx.clock.now();
  ctx.next_media_report = ctx.started;
  ctx.executor = co_await asio::this_coro::executor;
  publish_control_idle_limit(ctx.state, ctx.control_idle_limit);
  for (;;) {
    auto command = co_await next_command(ctx);
    if (!command) {
      leave_cleanup(ctx);
      co_return;
    }
    const bool leave = std::holds_alternative<command::Leave>(*command);
    auto outcome = co_await run(ctx, std::move(*command));
    if (outcome) {
      if (leave) {
        runtime::log_event(kLogTarget, info, "saiu da sala a pedido do usuário");
        leave_cleanup(ctx);
      }
      continue;
    }
    const auto& e = outcome.error();
    runtime::log_event(kLogTarget, warn, "sessão encerrada: voltando para a tela de entrada", kv("motivo", err_text(e)),
                       kv("detalhe", debug_form(e)), kv("sala", ctx.current_room.has_value()));
    push_notice(ctx.state, shows_own_text(e) ? err_text(e) : fmt::format("erro: {}", err_text(e)));
    leave_cleanup(ctx);
  }
}

}  // namespace zorvane::session
