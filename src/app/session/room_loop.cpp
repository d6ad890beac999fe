#include <boost/asio/experimental/awaitable_operators.hpp>

#include "app/runtime/logging.hpp"
#include "app/runtime/switches.hpp"
#include "app/session/context.hpp"
#include "app/session/frames.hpp"
#include "app/session/member_texts.hpp"
#include "app/session/room_timers.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/wait.hpp"

namespace zorvane::session {
namespace {

using runtime::kv;
using spdlog::level::debug;
using spdlog::level::info;

// The eleven sources of the room loop's select.
enum Source : std::size_t {
  kCommands,
  kRemoteInput,
  kCursorUpdates,
  kInjectorEvents,
  kSignalling,
  kDatagrams,
  kCandidates,
  kCapturedPackets,
  kMixerPackets,
  kCaptureBus,
  kTimer,
  kSourceCount
};

// A value taken from a queue and not yet handled; an empty inner value is the queue's closing.
template <class T>
using Held = std::optional<std::optional<T>>;

struct Sources {
  Held<SessionCommand> command;
  Held<InputBatch> input;
  std::optional<protocol::ControlMessage> cursor;
  std::optional<InjectorEvent> injector;
  std::optional<ReceivedDatagram> datagram;
  std::optional<CandidateResult> candidate;
  bool input_closed = false;
  bool cursor_closed = false;
  bool injector_closed = false;
  bool datagram_closed = false;
  bool candidate_closed = false;
};

template <class T>
bool poll_into(runtime::Receiver<T>& rx, Held<T>& held) {
  if (held) return true;
  auto r = rx.try_receive();
  if (r) {
    held.emplace(std::move(*r));
    return true;
  }
  if (r.error() == runtime::ReceiveFailure::Closed) {
    held.emplace(std::nullopt);
    return true;
  }
  return false;
}

// For the internal queues a closing means nothing; the source is left out from then on.
template <class T>
bool poll_into(runtime::Receiver<T>& rx, std::optional<T>& held, bool& closed) {
  if (held) return true;
  if (closed) return false;
  auto r = rx.try_receive();
  if (r) {
    held.emplace(std::move(*r));
    return true;
  }
  if (r.error() == runtime::ReceiveFailure::Closed) closed = true;
  return false;
}

template <class T>
asio::awaitable<void> wait_into(runtime::Receiver<T>& rx, Held<T>& held, bool enabled) {
  if (!enabled || held) {
    co_await wait_forever();
    co_return;
  }
  held.emplace(co_await rx.async_receive());
}

template <class T>
asio::awaitable<void> wait_into(runtime::Receiver<T>& rx, std::optional<T>& held, bool& closed) {
  if (closed || held) {
    co_await wait_forever();
    co_return;
  }
  auto value = co_await rx.async_receive();
  if (value) {
    held.emplace(std::move(*value));
  } else {
    closed = true;
  }
}

class RoomLoop {
 public:
  explicit RoomLoop(SessionContext& ctx) : ctx_(ctx), timers_(ctx.clock.now()) {}

  asio::awaitable<std::expected<void, SessionError>> run();

 private:
  bool ready(std::size_t source);
  asio::awaitable<std::size_t> select();
  asio::awaitable<std::expected<bool, SessionError>> handle(std::size_t source);
  void follow_inbox();
  asio::awaitable<std::expected<void, SessionError>> keepalive(MonoTime now);
  asio::awaitable<std::expected<void, SessionError>> on_timer();
  void on_injector_event(InjectorEvent event);
  void on_datagram(ReceivedDatagram datagram);
  bool tick_needed() const { return ctx_.live || !ctx_.watch_legs.empty() || !ctx_.parked.empty(); }

  SessionContext& ctx_;
  RoomTimers timers_;
  Sources sources_;
  MonoTime now_tick{};
};

void RoomLoop::follow_inbox() {
  if (!ctx_.ws) return;
  auto& inbox = ctx_.ws->inbox();
  if (inbox.last_frame > timers_.last_received) timers_.last_received = inbox.last_frame;
  if (inbox.ping_pong_seen && !timers_.silence_detection) {
    timers_.silence_detection = true;
    runtime::log_event(kLogTarget, info, "ping/pong recebido: detecção de silêncio ligada");
  }
}

bool RoomLoop::ready(std::size_t source) {
  switch (source) {
    case kCommands:
      if (!sources_.command && !ctx_.deferred.empty()) {
        sources_.command.emplace(std::move(ctx_.deferred.front()));
        ctx_.deferred.pop_front();
      }
      return poll_into(ctx_.commands, sources_.command);
    case kRemoteInput:
      return !sources_.input_closed && poll_into(ctx_.input, sources_.input);
    case kCursorUpdates:
      return poll_into(ctx_.cursor_rx, sources_.cursor, sources_.cursor_closed);
    case kInjectorEvents:
      return poll_into(ctx_.injector_rx, sources_.injector, sources_.injector_closed);
    case kSignalling:
      return ctx_.ws && !ctx_.ws->inbox().items.empty();
    case kDatagrams:
      return poll_into(ctx_.datagram_rx, sources_.datagram, sources_.datagram_closed);
    case kCandidates:
      return poll_into(ctx_.candidate_rx, sources_.candidate, sources_.candidate_closed);
    case kCapturedPackets:
    case kMixerPackets:
    case kCaptureBus:
      // Fed by the transmission's capture and mixer pipelines; never ready while nothing is transmitted.
      return false;
    case kTimer:
      return ctx_.clock.now() >= timers_.wake_at;
    default:
      return false;
  }
}

asio::awaitable<std::size_t> RoomLoop::select() {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    const std::size_t start = ctx_.rng() % kSourceCount;
    for (std::size_t k = 0; k < kSourceCount; ++k) {
      const std::size_t source = (start + k) % kSourceCount;
      if (ready(source)) co_return source;
    }
    auto signalling = [](SessionContext& ctx) -> asio::awaitable<void> {
      if (!ctx.ws) {
        co_await wait_forever();
        co_return;
      }
      co_await ctx.ws->inbox().arrived.wait();
    };
    co_await (wait_into(ctx_.commands, sources_.command, true) ||
              wait_into(ctx_.input, sources_.input, !sources_.input_closed) ||
              wait_into(ctx_.cursor_rx, sources_.cursor, sources_.cursor_closed) ||
              wait_into(ctx_.injector_rx, sources_.injector, sources_.injector_closed) || signalling(ctx_) ||
              wait_into(ctx_.datagram_rx, sources_.datagram, sources_.datagram_closed) ||
              wait_into(ctx_.candidate_rx, sources_.candidate, sources_.candidate_closed) ||
              sleep_until(ctx_.clock, timers_.wake_at));
  }
}

asio::awaitable<std::expected<void, SessionError>> RoomLoop::keepalive(MonoTime now) {
  if (!timers_.keepalive_due(now)) co_return std::expected<void, SessionError>{};
  timers_.last_ping = now;
  if (!ctx_.ws) co_return std::unexpected(error::WsClosed{});
  auto pinged = co_await within(ctx_.clock, now + kSendLimit, ctx_.ws->ping());
  if (!pinged) co_return std::unexpected(error::Timeout{kStepPing});
  if (!*pinged) co_return std::unexpected(std::move(pinged->error()));
  co_return co_await send_to_server(ctx_, protocol::client::Ping{});
}

void RoomLoop::on_injector_event(InjectorEvent event) {
  if (const auto* pad = std::get_if<protocol::control::GamepadUnavailable>(&event.message)) {
    if (pad->reason == protocol::GamepadUnavailableReason::NoSlot) {
      auto name = ctx_.state.read([&](const SharedSessionState& s) {
        for (const auto& m : s.members) {
          if (m.session == event.member) return m.name;
        }
        return member_label(s, event.member);
      });
      push_notice(ctx_.state,
                  fmt::format("sem vaga de controle no host para {}: os 4 slots do XInput estão ocupados", name));
    }
  }
  // Forwarding to the member's direct viewer leg needs a running transmission.
}

void RoomLoop::on_datagram(ReceivedDatagram datagram) {
  // Each datagram goes to the leg its LegKind names; a datagram for a leg that does not exist is dropped.
  std::visit(
      [&](const auto& leg) {
        using L = std::decay_t<decltype(leg)>;
        if constexpr (std::is_same_v<L, leg::Watch>) {
          if (!ctx_.watch_legs.contains(leg.stream)) return;
        } else {
          if (!ctx_.live) return;
          if (std::is_same_v<L, leg::Direct> && runtime::test_p2p_drop()) return;
        }
      },
      datagram.leg);
}

asio::awaitable<std::expected<void, SessionError>> RoomLoop::on_timer() {
  now_tick = ctx_.clock.now();
  if (!timers_.tick_due(now_tick)) co_return std::expected<void, SessionError>{};
  timers_.last_tick = now_tick;
  // Parked watches wait 150 s for their host.
  std::erase_if(ctx_.parked, [&](const ParkedWatch& p) { return now_tick - p.parked_at >= kParkedWatchWait; });
  const bool report = ctx_.state.read([](const SharedSessionState& s) { return s.media_report; });
  if (report && now_tick >= ctx_.next_media_report) {
    ctx_.next_media_report = now_tick + std::chrono::seconds(30);
    // One entry per leg that carried traffic; without legs there is nothing to report.
    std::vector<protocol::MediaReportLeg> legs;
    if (!legs.empty()) {
      if (auto sent = co_await send_to_server(ctx_, protocol::client::MediaReport{std::move(legs)}); !sent)
        co_return sent;
    }
  }
  co_return std::expected<void, SessionError>{};
}

asio::awaitable<std::expected<bool, SessionError>> RoomLoop::handle(std::size_t source) {
  using Result = std::expected<bool, SessionError>;
  switch (source) {
    case kCommands: {
      auto command = std::move(*sources_.command);
      sources_.command.reset();
      co_return co_await handle_room_command(ctx_, std::move(command));
    }
    case kRemoteInput: {
      auto batch = std::move(*sources_.input);
      sources_.input.reset();
      if (!batch) {
        sources_.input_closed = true;
        co_return Result(false);
      }
      // Input reaches a host only through the control channel of that stream's watching leg.
      if (!ctx_.watch_legs.contains(batch->member))
        runtime::log_event(kLogTarget, debug, "entrada sem perna de assistir: descartada", kv("member", batch->member));
      co_return Result(false);
    }
    case kCursorUpdates:
      // Cursor positions and shapes go to the controller of the own transmission only.
      sources_.cursor.reset();
      co_return Result(false);
    case kInjectorEvents: {
      auto event = std::move(*sources_.injector);
      sources_.injector.reset();
      on_injector_event(std::move(event));
      co_return Result(false);
    }
    case kSignalling: {
      auto& inbox = ctx_.ws->inbox();
      auto item = std::move(inbox.items.front());
      inbox.items.pop_front();
      inbox.drained.notify();
      auto read = read_server_message(item);
      if (!read) co_return std::unexpected(std::move(read.error()));
      if (!*read) co_return Result(false);
      auto handled = co_await handle_server_message(ctx_, std::move(**read));
      if (!handled) co_return std::unexpected(std::move(handled.error()));
      co_return Result(false);
    }
    case kDatagrams: {
      auto datagram = std::move(*sources_.datagram);
      sources_.datagram.reset();
      on_datagram(std::move(datagram));
      co_return Result(false);
    }
    case kCandidates:
      // A prepared direct leg is wanted only while the transmission runs and its request is open.
      sources_.candidate.reset();
      co_return Result(false);
    case kTimer: {
      auto done = co_await on_timer();
      if (!done) co_return std::unexpected(std::move(done.error()));
      co_return Result(false);
    }
    default:
      co_return Result(false);
  }
}

asio::awaitable<std::expected<void, SessionError>> RoomLoop::run() {
  for (;;) {
    follow_inbox();
    const MonoTime now = ctx_.clock.now();
    switch (timers_.check_silence(now)) {
      case RoomTimers::Silence::Expired:
        co_return std::unexpected(error::Timeout{kStepSilence});
      case RoomTimers::Silence::LogOff:
        runtime::log_event(kLogTarget, info, "nenhum ping/pong recebido: detecção de silêncio desligada nesta conexão");
        break;
      case RoomTimers::Silence::Fine:
        break;
    }
    if (auto kept = co_await keepalive(now); !kept) co_return kept;
    if (!ctx_.ws) co_return std::unexpected(error::WsClosed{});
    // The legs' passes and the reorder release give their deadlines here once the legs exist.
    std::optional<MonoTime> legs_deadline;
    std::optional<MonoTime> reorder_deadline;
    timers_.wake_at = timers_.next_wake(legs_deadline, reorder_deadline, tick_needed());

    const std::size_t source = co_await select();
    const MonoTime handler_start = ctx_.clock.now();
    auto handled = co_await handle(source);
    if (!handled) co_return std::unexpected(std::move(handled.error()));
    if (*handled) co_return std::expected<void, SessionError>{};
    // While a handler awaited, the loop could neither read nor send its keepalive: that time does not count as
    // silence of the server.
    timers_.last_received += ctx_.clock.now() - handler_start;
  }
}

}  // namespace

asio::awaitable<std::expected<void, SessionError>> room_loop(SessionContext& ctx) {
  RoomLoop loop(ctx);
  co_return co_await loop.run();
}

}  // namespace zorvane::session
