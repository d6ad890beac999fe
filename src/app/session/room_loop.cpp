#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/media/reception_bus.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/queue_async.hpp"
#include "app/session/context.hpp"
#include "app/session/control_effects.hpp"
#include "app/session/control_tokens.hpp"
#include "app/session/forwarding.hpp"
#include "app/session/frames.hpp"
#include "app/session/host_control.hpp"
#include "app/session/host_routes.hpp"
#include "app/session/input_forwarding.hpp"
#include "app/session/live_change.hpp"
#include "app/session/mixer_sync.hpp"
#include "app/session/periodic_stats.hpp"
#include "app/session/publish_legs.hpp"
#include "app/session/reception.hpp"
#include "app/session/room_timers.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/transmission.hpp"
#include "app/session/transmission_commands.hpp"
#include "app/session/wait.hpp"
#include "app/session/watching.hpp"
#include "client/peer_drive.hpp"

namespace zorvane::session {
namespace {

using runtime::kv;
using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;

// The sources of the room loop's select.
enum Source : std::size_t {
  kCommands,
  kRemoteInput,
  kSignalling,
  kCaptured,
  kMixed,
  kTimer,
  kDatagrams,
  kLegs,
  kCandidates,
  kCursor,
  kInjectorEvents,
  kPrepared,
  kStartPrepared,
  kPipelineStarted,
  kSourceCount
};

// A change to PLAYING whose thread ended without an answer.
constexpr std::string_view kPipelineUnchanged = "o pipeline não mudou de estado";

// Datagrams handled in one go before the legs they reached are driven.
constexpr std::size_t kDatagramBatch = 256;
// Captured or mixed packets forwarded in one go before the publishing legs are driven.
constexpr std::size_t kPacketBatch = 256;

// A value taken from a queue and not yet handled; an empty inner value is the queue's closing.
template <class T>
using Held = std::optional<std::optional<T>>;

struct Sources {
  Held<SessionCommand> command;
  Held<InputBatch> input;
  Held<capture::CapturedPacket> captured;
  // The audio mixer's Opus packets: the transmission's sound when it has a mixer.
  Held<capture::CapturedPacket> mixed;
  // The mixer whose queue closed (its thread ended): not read again.
  std::uint64_t mixed_closed = 0;
  Held<protocol::ControlMessage> cursor;
  Held<host_input::InjectorEvent> injector_event;
  bool input_closed = false;
  std::optional<ReceivedDatagram> datagram;
  std::unique_ptr<GatheringResult> candidate;
};

// The earliest instant a watching leg's peer wants to run; a leg not driven yet is due at once.
std::optional<rtc::Instant> earliest_leg_wake(const SessionContext& ctx) {
  std::optional<rtc::Instant> earliest;
  for (const auto& [stream, leg] : ctx.watch_legs) {
    if (!leg.peer) continue;
    const rtc::Instant at = leg.wake_at.value_or(rtc::Instant{});
    if (!earliest || at < *earliest) earliest = at;
  }
  return earliest;
}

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

class RoomLoop {
 public:
  explicit RoomLoop(SessionContext& ctx) : ctx_(ctx), timers_(ctx.clock.now()) {}

  asio::awaitable<std::expected<void, SessionError>> run();

 private:
  bool ready(Source source);
  asio::awaitable<Source> select();
  asio::awaitable<std::expected<bool, SessionError>> handle(Source source);
  void follow_inbox();
  asio::awaitable<std::expected<void, SessionError>> keepalive(MonoTime now);
  void on_remote_input(std::optional<InputBatch> batch);
  void on_cursor(protocol::ControlMessage message);
  void on_injector_event(host_input::InjectorEvent event);
  asio::awaitable<std::expected<void, SessionError>> on_signalling();
  asio::awaitable<std::expected<void, SessionError>> on_timer();
  asio::awaitable<std::expected<void, SessionError>> on_capture_bus();
  asio::awaitable<std::expected<void, SessionError>> send_media_report(MonoTime now_tick);
  bool take_datagram();
  asio::awaitable<void> wait_datagram();
  asio::awaitable<void> wait_legs();
  asio::awaitable<void> wait_timer();
  bool take_candidate();
  asio::awaitable<void> wait_candidate();
  void feed(ReceivedDatagram datagram, std::vector<SessionId>& touched);
  asio::awaitable<std::expected<void, SessionError>> on_datagrams();
  asio::awaitable<std::expected<void, SessionError>> on_captured();
  asio::awaitable<std::expected<void, SessionError>> on_mixed();
  asio::awaitable<std::expected<void, SessionError>> drive_due_legs();
  bool capturing() const { return ctx_.live && ctx_.live->pipeline_started; }
  bool pipeline_start_done();
  bool mixing() const {
    return ctx_.live && ctx_.live->mixer.has_value() && ctx_.live->mixer->instance != sources_.mixed_closed;
  }
  bool tick_needed() const { return ctx_.live || !ctx_.watch_legs.empty() || !ctx_.parked.empty(); }

  SessionContext& ctx_;
  RoomTimers timers_;
  Sources sources_;
  std::optional<MonoTime> legs_deadline_;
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

bool RoomLoop::ready(Source source) {
  switch (source) {
    case kCommands:
      if (!sources_.command && !ctx_.deferred.empty()) {
        sources_.command.emplace(std::move(ctx_.deferred.front()));
        ctx_.deferred.pop_front();
      }
      return poll_into(ctx_.commands, sources_.command);
    case kRemoteInput:
      return !sources_.input_closed && poll_into(ctx_.input, sources_.input);
    case kSignalling:
      return ctx_.ws && !ctx_.ws->inbox().items.empty();
    case kCaptured:
      return capturing() && poll_into(ctx_.live->capture.packets, sources_.captured);
    case kMixed:
      if (!mixing()) {
        // A stopped transmission's mix is stale.
        sources_.mixed.reset();
        return false;
      }
      return poll_into(ctx_.live->mixer->packets, sources_.mixed);
    case kDatagrams:
      return take_datagram();
    case kCandidates:
      return take_candidate();
    case kCursor:
      if (!ctx_.live) {
        // What a stopped transmission's reader left is stale.
        sources_.cursor.reset();
        while (ctx_.cursor_updates.try_receive()) {
        }
        return false;
      }
      return poll_into(ctx_.cursor_updates, sources_.cursor);
    case kInjectorEvents:
      return poll_into(ctx_.injector_events, sources_.injector_event);
    case kPrepared:
      return live::take_preparation(ctx_);
    case kStartPrepared:
      return ctx_.pending_start && take_prepared_start(*ctx_.pending_start);
    case kPipelineStarted:
      return pipeline_start_done();
    case kTimer:
      return ctx_.clock.now() >= timers_.wake_at;
    case kLegs: {
      auto due = earliest_leg_wake(ctx_);
      return due && *due <= ctx_.clock.now();
    }
    case kSourceCount:
      break;
  }
  return false;
}

bool RoomLoop::pipeline_start_done() {
  if (!ctx_.live || !ctx_.live->pipeline_start) return false;
  auto& start = *ctx_.live->pipeline_start;
  if (start.result) return true;
  auto taken = start.task.try_receive();
  if (taken) {
    start.result.emplace(std::move(*taken));
  } else if (taken.error() == runtime::ReceiveFailure::Closed) {
    start.result.emplace(std::unexpected(std::string(kPipelineUnchanged)));
  }
  return start.result.has_value();
}

bool RoomLoop::take_datagram() {
  if (sources_.datagram) return true;
  if (!ctx_.datagrams) return false;
  return ctx_.datagrams->try_receive([&](boost::system::error_code ec, ReceivedDatagram d) {
    if (!ec) sources_.datagram.emplace(std::move(d));
  }) && sources_.datagram.has_value();
}

asio::awaitable<void> RoomLoop::wait_datagram() {
  // The queue stays with this loop; the value lands in the held slot even when the select ends meanwhile.
  auto queue = ctx_.datagrams;
  auto [ec, datagram] = co_await queue->async_receive(asio::as_tuple(asio::use_awaitable));
  if (!ec) sources_.datagram.emplace(std::move(datagram));
}

asio::awaitable<void> RoomLoop::wait_legs() {
  if (auto due = earliest_leg_wake(ctx_)) (void)co_await sleep_or_cancelled(ctx_.clock, *due);
}

asio::awaitable<void> RoomLoop::wait_timer() {
  (void)co_await sleep_or_cancelled(ctx_.clock, timers_.wake_at);
}

// The publishing legs take theirs first; the rest belong to the watching legs.
void RoomLoop::feed(ReceivedDatagram datagram, std::vector<SessionId>& touched) {
  if (feed_publish_datagram(ctx_, datagram)) return;
  const auto* watch = std::get_if<leg_kind::Watch>(&datagram.key);
  if (watch == nullptr) {
    runtime::log_event(kLogTarget, debug, "datagrama sem perna", kv("key", debug_form(datagram.key)));
    return;
  }
  auto it = ctx_.watch_legs.find(watch->stream);
  // Readers of a replaced or dropped leg: what they read before stopping is stale.
  if (it == ctx_.watch_legs.end() || !it->second.peer || it->second.readers.id() != datagram.readers) return;
  // The test switch starves the direct route on this side too, so that the viewer's own fallback is what runs.
  if (ctx_.options.switches.test_p2p_drop && it->second.direct_route) return;
  auto fed = client::receive_datagram(*it->second.peer, ctx_.clock.now(), datagram.source, std::move(datagram.bytes),
                                      datagram.arrival);
  if (!fed) {
    runtime::log_event(kLogTarget, debug, "datagrama recusado", kv("err", fmt::format("{}", fed.error())),
                       kv("stream", watch->stream));
    return;
  }
  if (std::find(touched.begin(), touched.end(), watch->stream) == touched.end()) touched.push_back(watch->stream);
}

asio::awaitable<std::expected<void, SessionError>> RoomLoop::on_datagrams() {
  std::vector<SessionId> touched;
  for (std::size_t n = 0; n < kDatagramBatch && take_datagram(); ++n) {
    auto datagram = std::move(*sources_.datagram);
    sources_.datagram.reset();
    feed(std::move(datagram), touched);
  }
  for (auto stream : touched) {
    auto driven = co_await drive_watch_leg(ctx_, stream);
    if (!driven) co_return std::unexpected(std::move(driven.error()));
  }
  co_return std::expected<void, SessionError>{};
}

// The held packet and what else the capture has queued, up to a batch; the capture may stop on the way.
asio::awaitable<std::expected<void, SessionError>> RoomLoop::on_captured() {
  for (std::size_t n = 0; n < kPacketBatch && capturing() && poll_into(ctx_.live->capture.packets, sources_.captured);
       ++n) {
    auto packet = std::move(*sources_.captured);
    sources_.captured.reset();
    if (!packet) break;
    auto forwarded = co_await forward_captured_packet(ctx_, *packet, PacketOrigin::Capture);
    if (!forwarded) co_return forwarded;
  }
  co_return std::expected<void, SessionError>{};
}

asio::awaitable<std::expected<void, SessionError>> RoomLoop::on_mixed() {
  for (std::size_t n = 0; n < kPacketBatch && mixing() && poll_into(ctx_.live->mixer->packets, sources_.mixed); ++n) {
    auto packet = std::move(*sources_.mixed);
    sources_.mixed.reset();
    if (!packet) {
      sources_.mixed_closed = ctx_.live->mixer->instance;
      break;
    }
    // Until the capture runs the mix stays muted and nothing is sent.
    if (!capturing()) continue;
    auto forwarded = co_await forward_captured_packet(ctx_, *packet, PacketOrigin::Mixer);
    if (!forwarded) co_return forwarded;
  }
  co_return std::expected<void, SessionError>{};
}

asio::awaitable<std::expected<void, SessionError>> RoomLoop::drive_due_legs() {
  const auto now = ctx_.clock.now();
  std::vector<SessionId> due;
  for (auto& [stream, leg] : ctx_.watch_legs) {
    if (!leg.peer || leg.wake_at.value_or(rtc::Instant{}) > now) continue;
    if (auto timed = client::handle_timeout(*leg.peer, now); !timed)
      runtime::log_event(kLogTarget, debug, "timeout da perna de assistir", kv("err", fmt::format("{}", timed.error())),
                         kv("stream", stream));
    due.push_back(stream);
  }
  for (auto stream : due) {
    auto driven = co_await drive_watch_leg(ctx_, stream);
    if (!driven) co_return std::unexpected(std::move(driven.error()));
  }
  co_return std::expected<void, SessionError>{};
}

bool RoomLoop::take_candidate() {
  if (sources_.candidate) return true;
  if (!ctx_.candidate_results) return false;
  return ctx_.candidate_results->try_receive([&](boost::system::error_code ec, std::unique_ptr<GatheringResult> r) {
    if (!ec) sources_.candidate = std::move(r);
  }) && sources_.candidate != nullptr;
}

asio::awaitable<void> RoomLoop::wait_candidate() {
  auto queue = ctx_.candidate_results;
  auto [ec, result] = co_await queue->async_receive(asio::as_tuple(asio::use_awaitable));
  if (!ec) sources_.candidate = std::move(result);
}

asio::awaitable<Source> RoomLoop::select() {
  for (;;) {
    // Each poll starts at a random source, so that no source has priority.
    const std::size_t start = ctx_.rng() % kSourceCount;
    for (std::size_t k = 0; k < kSourceCount; ++k) {
      const auto source = static_cast<Source>((start + k) % kSourceCount);
      if (ready(source)) co_return source;
    }
    // Only the sources that can become ready wait, and none of them throws when cancelled: each round spawns
    // these afresh and cancels all but one. The waits take nothing; the poll above takes what woke them, so a
    // value that arrives while a round ends is found by the next poll.
    std::vector<asio::awaitable<void>> waits;
    waits.reserve(kSourceCount);
    waits.push_back(runtime::async_wait_ready(ctx_.commands));
    if (ctx_.live && ctx_.live->pending && !ctx_.live->pending->restore)
      waits.push_back(runtime::async_wait_ready(ctx_.live->pending->task));
    if (ctx_.pending_start) waits.push_back(runtime::async_wait_ready(ctx_.pending_start->task));
    if (ctx_.live && ctx_.live->pipeline_start)
      waits.push_back(runtime::async_wait_ready(ctx_.live->pipeline_start->task));
    if (!sources_.input_closed) waits.push_back(runtime::async_wait_ready(ctx_.input));
    if (ctx_.ws) waits.push_back(ctx_.ws->inbox().arrived.wait());
    if (capturing()) waits.push_back(runtime::async_wait_ready(ctx_.live->capture.packets));
    if (mixing()) waits.push_back(runtime::async_wait_ready(ctx_.live->mixer->packets));
    if (ctx_.live) waits.push_back(runtime::async_wait_ready(ctx_.cursor_updates));
    waits.push_back(runtime::async_wait_ready(ctx_.injector_events));
    waits.push_back(wait_timer());
    if (ctx_.datagrams) waits.push_back(wait_datagram());
    if (earliest_leg_wake(ctx_)) waits.push_back(wait_legs());
    if (ctx_.candidate_results) waits.push_back(wait_candidate());
    co_await first_of(std::move(waits));
  }
}

asio::awaitable<std::expected<void, SessionError>> RoomLoop::keepalive(MonoTime now) {
  if (!timers_.keepalive_due(now)) co_return std::expected<void, SessionError>{};
  timers_.last_ping = now;
  if (!ctx_.ws) co_return std::unexpected(error::WsClosed{});
  auto pinged = co_await within(ctx_.clock, now + kSendLimit, ctx_.ws->ping());
  if (!pinged) co_return std::unexpected(error::Timeout{kStepPing});
  if (!*pinged) co_return std::unexpected(std::move(pinged->error()));
  // Built before the wait: GCC 12 destroys temporaries of a co_await expression twice.
  const protocol::ClientMessage message1{protocol::client::Ping{}};
  co_return co_await send_to_server(ctx_, message1);
}

void RoomLoop::on_remote_input(std::optional<InputBatch> batch) {
  if (!batch) {
    sources_.input_closed = true;
    return;
  }
  forward_input(ctx_, std::move(*batch));
}

// The host's pointer goes to the one who controls it: its position on the lossy channel, its shape on the ordered
// one.
void RoomLoop::on_cursor(protocol::ControlMessage message) {
  if (!ctx_.live || !ctx_.joined_info) return;
  const SessionId own = ctx_.joined_info->own_session;
  std::optional<SessionId> target;
  for (const auto& entry : ctx_.room.control_players)
    if (entry.stream == own) {
      target = controller_of(entry.players);
      break;
    }
  if (!target) return;
  const auto bytes = protocol::control::encode(message);
  if (auto written = write_control(*ctx_.live, *target, control_channel_for(message), bytes); !written)
    runtime::log_event(kLogTarget, debug, "cursor not written", kv("err", client::peer_error_display(written.error())),
                       kv("msg", protocol::control::kind_name(message.index())));
}

// What the host's game pads have for one member: a pad that could not be made, or the game's rumble.
void RoomLoop::on_injector_event(host_input::InjectorEvent event) {
  auto& [member, message] = event;
  namespace c = protocol::control;
  if (const auto* unavailable = std::get_if<c::GamepadUnavailable>(&message);
      unavailable != nullptr && unavailable->reason == protocol::GamepadUnavailableReason::NoSlot) {
    const auto name = member_name(ctx_.room, member);
    push_notice(ctx_.state,
                fmt::format("sem vaga de controle no host para {}: os 4 slots do XInput estão ocupados", name));
  }
  if (!ctx_.live) return;
  const auto bytes = c::encode(message);
  if (auto written = write_control(*ctx_.live, member, control_channel_for(message), bytes); !written)
    runtime::log_event(kLogTarget, debug, "pad message not written",
                       kv("err", client::peer_error_display(written.error())),
                       kv("msg", c::kind_name(message.index())));
}

asio::awaitable<std::expected<void, SessionError>> RoomLoop::on_signalling() {
  auto& inbox = ctx_.ws->inbox();
  auto item = std::move(inbox.items.front());
  inbox.items.pop_front();
  inbox.drained.notify();
  auto read = read_server_message(item);
  if (!read) co_return std::unexpected(std::move(read.error()));
  if (!*read) co_return std::expected<void, SessionError>{};
  co_return co_await handle_server_message(ctx_, std::move(**read));
}

asio::awaitable<std::expected<void, SessionError>> RoomLoop::on_timer() {
  const MonoTime now_tick = ctx_.clock.now();
  release_reordered(ctx_, now_tick);
  if (!timers_.tick_due(now_tick)) co_return std::expected<void, SessionError>{};
  timers_.last_tick = now_tick;
  if (!ctx_.watch_legs.empty()) supervise_reception(ctx_);
  expire_parked_watches(ctx_, now_tick);
  if (auto idle = periodic_leg_stats(ctx_, now_tick)) {
    if (auto revoked = co_await revoke_idle_controller(ctx_, *idle); !revoked) co_return revoked;
  }
  if (auto given_up = co_await give_up_silent_direct_routes(ctx_, now_tick); !given_up) co_return given_up;
  if (auto reported = co_await send_media_report(now_tick); !reported) co_return reported;
  co_return co_await on_capture_bus();
}

asio::awaitable<std::expected<void, SessionError>> RoomLoop::send_media_report(MonoTime now_tick) {
  if (!ctx_.room.media_report || now_tick < ctx_.next_media_report) co_return std::expected<void, SessionError>{};
  ctx_.next_media_report = now_tick + kMediaReportInterval;
  auto legs = build_media_report(ctx_);
  if (legs.empty()) co_return std::expected<void, SessionError>{};
  const protocol::ClientMessage message{protocol::client::MediaReport{std::move(legs)}};
  co_return co_await send_to_server(ctx_, message);
}

// Errors and the end of the capture restart it.
asio::awaitable<std::expected<void, SessionError>> RoomLoop::on_capture_bus() {
  using Result = std::expected<void, SessionError>;
  if (!ctx_.live || !ctx_.live->bus_watched) co_return Result{};
  auto bus = media::GstRef<GstBus>::adopt(gst_element_get_bus(ctx_.live->capture.pipeline.get()));
  if (!bus) co_return Result{};
  std::optional<std::string> reason;
  while (!reason) {
    auto message = media::MiniRef<GstMessage>::adopt(gst_bus_pop(bus.get()));
    if (!message) break;
    switch (GST_MESSAGE_TYPE(message.get())) {
      case GST_MESSAGE_ERROR: {
        GError* err = nullptr;
        gchar* debug_text = nullptr;
        gst_message_parse_error(message.get(), &err, &debug_text);
        const char* source = GST_MESSAGE_SRC(message.get()) ? GST_OBJECT_NAME(GST_MESSAGE_SRC(message.get())) : nullptr;
        reason = fmt::format("{} em {}", err ? err->message : "", source ? source : "pipeline");
        runtime::log_event(kLogTarget, spdlog::level::warn, fmt::format("gstreamer: {}", *reason),
                           kv("debug", debug_text ? debug_text : ""));
        if (err) g_error_free(err);
        g_free(debug_text);
        break;
      }
      case GST_MESSAGE_EOS:
        reason = "captura terminou";
        break;
      case GST_MESSAGE_ELEMENT:
        if (auto level = decode::level_from_message(message.get())) {
          publish_capture_level(ctx_.state, level->rms, level->peak);
        } else if (const GstStructure* structure = gst_message_get_structure(message.get())) {
          gchar* text = gst_structure_to_string(structure);
          runtime::log_event(kLogTarget, debug, "bus element message", kv("structure", text ? text : ""));
          g_free(text);
        }
        break;
      case GST_MESSAGE_WARNING: {
        GError* err = nullptr;
        gst_message_parse_warning(message.get(), &err, nullptr);
        runtime::log_event(kLogTarget, spdlog::level::warn, fmt::format("gstreamer: {}", err ? err->message : ""));
        if (err) g_error_free(err);
        break;
      }
      default:
        break;
    }
  }
  if (!reason) co_return Result{};
  co_return co_await restart_capture(ctx_, std::move(*reason), false);
}

asio::awaitable<std::expected<bool, SessionError>> RoomLoop::handle(Source source) {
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
      on_remote_input(std::move(batch));
      co_return Result(false);
    }
    case kSignalling: {
      auto handled = co_await on_signalling();
      if (!handled) co_return std::unexpected(std::move(handled.error()));
      co_return Result(false);
    }
    case kCaptured: {
      auto forwarded = co_await on_captured();
      if (!forwarded) co_return std::unexpected(std::move(forwarded.error()));
      co_return Result(false);
    }
    case kMixed: {
      auto forwarded = co_await on_mixed();
      if (!forwarded) co_return std::unexpected(std::move(forwarded.error()));
      co_return Result(false);
    }
    case kDatagrams: {
      auto handled = co_await on_datagrams();
      if (!handled) co_return std::unexpected(std::move(handled.error()));
      co_return Result(false);
    }
    case kLegs: {
      auto handled = co_await drive_due_legs();
      if (!handled) co_return std::unexpected(std::move(handled.error()));
      co_return Result(false);
    }
    case kCandidates: {
      auto prepared = co_await on_direct_leg_prepared(ctx_, std::move(sources_.candidate));
      sources_.candidate.reset();
      if (!prepared) co_return std::unexpected(std::move(prepared.error()));
      co_return Result(false);
    }
    case kPrepared:
      // The round's live-change step takes it.
      co_return Result(false);
    case kStartPrepared:
      co_await finish_start(ctx_);
      co_return Result(false);
    case kPipelineStarted: {
      auto started = finish_live_pipeline(ctx_);
      if (!started) co_return std::unexpected(std::move(started.error()));
      co_return Result(false);
    }
    case kCursor: {
      auto message = std::move(*sources_.cursor);
      sources_.cursor.reset();
      if (message) on_cursor(std::move(*message));
      co_return Result(false);
    }
    case kInjectorEvents: {
      auto event = std::move(*sources_.injector_event);
      sources_.injector_event.reset();
      if (event) on_injector_event(std::move(*event));
      co_return Result(false);
    }
    case kTimer: {
      auto timed = co_await on_timer();
      if (!timed) co_return std::unexpected(std::move(timed.error()));
      co_return Result(false);
    }
    case kSourceCount:
      break;
  }
  co_return Result(false);
}

asio::awaitable<std::expected<void, SessionError>> RoomLoop::run() {
  for (;;) {
    if (auto advanced = co_await live::advance(ctx_); !advanced) co_return advanced;
    sync_mixer_link(ctx_);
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
    if (auto polled = co_await poll_publish_legs(ctx_); !polled) {
      co_return std::unexpected(std::move(polled.error()));
    } else {
      legs_deadline_ = *polled;
    }
    if (!ctx_.ws) co_return std::unexpected(error::WsClosed{});
    timers_.wake_at = decode::earliest_reorder_deadline(
        ctx_.watch_legs, timers_.next_wake(tick_needed()),
        [](const auto& entry) -> const decode::ReorderBuffer& { return entry.second.reorder; });
    if (legs_deadline_ && *legs_deadline_ < timers_.wake_at) timers_.wake_at = *legs_deadline_;
    if (auto change = live::next_wake(ctx_); change && *change < timers_.wake_at) timers_.wake_at = *change;

    const Source source = co_await select();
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
