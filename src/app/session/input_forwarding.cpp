#include "app/session/input_forwarding.hpp"

#include <chrono>

#include "app/diag/telemetry_log.hpp"
#include "app/runtime/logging.hpp"
#include "app/session/state_writers.hpp"
#include "base/overloaded.hpp"
#include "client/peer_media.hpp"

namespace zorvane::session {
namespace {

namespace c = protocol::control;
using runtime::kv;
using spdlog::level::debug;

std::uint64_t wall_micros(runtime::WallTime wall) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count();
  return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

}  // namespace

client::ChannelSlot control_channel_for(const protocol::ControlMessage& message) {
  const bool lossy = std::holds_alternative<c::MouseMove>(message) || std::holds_alternative<c::MouseAbs>(message) ||
                     std::holds_alternative<c::HostStats>(message) || std::holds_alternative<c::CursorPos>(message);
  return lossy ? client::ChannelSlot::ControlLossy : client::ChannelSlot::Control;
}

void set_control_message_seq(protocol::ControlMessage& message, std::uint32_t seq) {
  std::visit(overloaded{
                 [&](c::KeyDown& m) { m.seq = seq; },
                 [&](c::KeyUp& m) { m.seq = seq; },
                 [&](c::MouseMove& m) { m.seq = seq; },
                 [&](c::MouseAbs& m) { m.seq = seq; },
                 [&](c::Button& m) { m.seq = seq; },
                 [&](c::Wheel& m) { m.seq = seq; },
                 [&](c::ReleaseAll& m) { m.seq = seq; },
                 [&](c::Gamepad& m) { m.seq = seq; },
                 [&](c::Text& m) { m.seq = seq; },
                 [&](c::Injected& m) { m.seq = seq; },
                 [](auto&) {},
             },
             message);
}

bool input_tracked(const protocol::ControlMessage& message, std::uint32_t seq) {
  return std::visit(overloaded{
                        [](const c::KeyDown&) { return true; },
                        [](const c::KeyUp&) { return true; },
                        [](const c::Button&) { return true; },
                        [](const c::Wheel&) { return true; },
                        [](const c::ReleaseAll&) { return true; },
                        [](const c::Text&) { return true; },
                        [&](const c::MouseMove&) { return seq % 8 == 0; },
                        [&](const c::MouseAbs&) { return seq % 8 == 0; },
                        [&](const c::Gamepad&) { return seq % 8 == 0; },
                        [](const auto&) { return false; },
                    },
                    message);
}

std::optional<nlohmann::json> track_sent_input(ControlChannelState& channel, SessionId stream,
                                               const protocol::ControlMessage& message, std::uint32_t seq,
                                               MonoTime sent_at, std::uint64_t t_sent_us) {
  if (!input_tracked(message, seq)) return std::nullopt;
  channel.pending_inputs.push_back(PendingEcho{sent_at, seq, t_sent_us});
  while (channel.pending_inputs.size() > kPendingInputs)
    channel.pending_inputs.pop_front();
  return nlohmann::json{{"kind", "input_tx"},
                        {"stream", stream},
                        {"seq", seq},
                        {"t_sent_us", t_sent_us},
                        {"msg", c::kind_name(message.index())}};
}

void forward_input(SessionContext& ctx, InputBatch batch) {
  auto it = ctx.watch_legs.find(batch.member);
  if (it == ctx.watch_legs.end() || !it->second.control_channel) return;
  auto& leg = it->second;
  auto& channel = *leg.control_channel;
  bool written_any = false;
  for (auto& message : batch.messages) {
    const std::uint64_t t_sent_us = wall_micros(ctx.clock.wall_now());
    const MonoTime now = ctx.clock.now();
    const std::uint32_t seq = channel.next_input_seq++;
    set_control_message_seq(message, seq);
    const auto kind = c::kind_name(message.index());
    if (!leg.peer) {
      runtime::log_event(kLogTarget, debug, "control channel not ready; input dropped", kv("stream", batch.member),
                         kv("msg", kind));
      continue;
    }
    const auto bytes = c::encode(message);
    auto written = client::write_channel(*leg.peer, control_channel_for(message), bytes);
    if (!written) {
      runtime::log_event(kLogTarget, debug, "input not written", kv("err", client::peer_error_display(written.error())),
                         kv("msg", kind));
      continue;
    }
    if (!*written) {
      runtime::log_event(kLogTarget, debug, "control channel not ready; input dropped", kv("stream", batch.member),
                         kv("msg", kind));
      continue;
    }
    written_any = true;
    if (leg.view.control) leg.view.control->inputs_sent += 1;
    if (auto record = track_sent_input(channel, batch.member, message, seq, now, t_sent_us))
      telemetry_log::record(std::move(*record));
  }
  // The leg is driven at once, so the input leaves now rather than with the next datagram that wakes it.
  if (written_any) leg.wake_at = ctx.clock.now();
}

}  // namespace zorvane::session
