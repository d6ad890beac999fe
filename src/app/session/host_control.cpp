#include "app/session/host_control.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/diag/telemetry_log.hpp"
#include "app/runtime/logging.hpp"
#include "app/session/media_timers.hpp"
#include "app/session/state_writers.hpp"
#include "base/overloaded.hpp"
#include "client/peer_media.hpp"

namespace zorvane::session {
namespace {

namespace c = protocol::control;
using runtime::kv;
using spdlog::level::debug;
using spdlog::level::trace;

std::uint64_t micros(runtime::WallTime wall) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count();
  return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

std::string_view kind_of(const protocol::ControlMessage& message) {
  return c::kind_name(message.index());
}

bool is_input(const protocol::ControlMessage& m) {
  return std::holds_alternative<c::KeyDown>(m) || std::holds_alternative<c::KeyUp>(m) ||
         std::holds_alternative<c::MouseMove>(m) || std::holds_alternative<c::MouseAbs>(m) ||
         std::holds_alternative<c::Button>(m) || std::holds_alternative<c::Wheel>(m) ||
         std::holds_alternative<c::ReleaseAll>(m) || std::holds_alternative<c::Gamepad>(m) ||
         std::holds_alternative<c::Text>(m);
}

// Pointer motion and pads are acknowledged only every eighth message.
bool acknowledged(const protocol::ControlMessage& m, std::uint32_t seq) {
  if (std::holds_alternative<c::MouseMove>(m) || std::holds_alternative<c::MouseAbs>(m) ||
      std::holds_alternative<c::Gamepad>(m))
    return seq % 8 == 0;
  return true;
}

const host_input::ControllerEntry* controller(const ControlPass& pass, SessionId sender) {
  auto it = std::find_if(pass.controllers.begin(), pass.controllers.end(),
                         [&](const host_input::ControllerEntry& e) { return e.session == sender; });
  return it == pass.controllers.end() ? nullptr : &*it;
}

void handle_input(LiveTransmission& live, ControlPass& pass, SessionId sender, const protocol::ControlMessage& message,
                  MonoTime now, runtime::WallTime wall, const ControlReply& reply) {
  const auto* entry = controller(pass, sender);
  if (entry == nullptr || !live.injector) {
    ++live.rejected_frames;
    return;
  }
  if (entry->permissions.keyboard || entry->permissions.mouse) live.last_control_input = now;
  const std::uint64_t t_inject_us = micros(wall);
  const auto result = live.injector->inject(sender, host_input::pack_permissions(entry->permissions), message);
  if (auto focus = live.injector->take_focus_change()) {
    reply(sender, c::encode(c::InputBlocked{*focus}), "input_blocked not written");
    pass.focus_change = *focus;
  }
  const auto kind = kind_of(message);
  if (result.result == host_input::kInjectOk) {
    const std::uint32_t seq = control_message_seq(message).value_or(0);
    if (!acknowledged(message, seq)) return;
    reply(sender, c::encode(c::Injected{seq, t_inject_us}), "injected ack not written");
    telemetry_log::record(nlohmann::json{
        {"kind", "input_rx"}, {"from", sender}, {"seq", seq}, {"t_inject_us", t_inject_us}, {"msg", kind}});
    return;
  }
  switch (static_cast<host_input::InjectError>(result.result)) {
    case host_input::InjectError::Denied: {
      static constexpr std::string_view kClasses[] = {"keyboard", "mouse", "gamepad"};
      const auto cls = result.detail < 3 ? kClasses[result.detail] : std::string_view("gamepad");
      runtime::log_event(kLogTarget, trace, "input denied", kv("class", cls), kv("msg", kind));
      return;
    }
    case host_input::InjectError::Pad:
      if (auto failure = live.injector->take_pad_failure_for(sender)) {
        const auto reason =
            failure->no_uinput ? c::GamepadUnavailableReason::NoDriver : c::GamepadUnavailableReason::Failed;
        reply(sender, c::encode(c::GamepadUnavailable{reason}), "gamepad_unavailable not written");
        pass.pad_failure = std::move(*failure);
      }
      return;
    case host_input::InjectError::Refused: {
      const auto [accept, report] = live::throttle_window(live.refusal_windows[sender], now);
      if (accept) reply(sender, c::encode(c::InputRefused{result.detail == 1}), "input_refused not written");
      if (report) pass.refusals.emplace_back(sender, result.detail);
      return;
    }
    case host_input::InjectError::NoMonitor:
    case host_input::InjectError::Button:
    case host_input::InjectError::PadIndex:
    case host_input::InjectError::Unsupported:
      break;
  }
  runtime::log_event(kLogTarget, debug, "input not injected", kv("err", result.result), kv("msg", kind));
}

}  // namespace

std::optional<std::uint32_t> control_message_seq(const protocol::ControlMessage& message) {
  return std::visit(overloaded{
                        [](const c::KeyDown& m) -> std::optional<std::uint32_t> { return m.seq; },
                        [](const c::KeyUp& m) -> std::optional<std::uint32_t> { return m.seq; },
                        [](const c::MouseMove& m) -> std::optional<std::uint32_t> { return m.seq; },
                        [](const c::MouseAbs& m) -> std::optional<std::uint32_t> { return m.seq; },
                        [](const c::Button& m) -> std::optional<std::uint32_t> { return m.seq; },
                        [](const c::Wheel& m) -> std::optional<std::uint32_t> { return m.seq; },
                        [](const c::ReleaseAll& m) -> std::optional<std::uint32_t> { return m.seq; },
                        [](const c::Gamepad& m) -> std::optional<std::uint32_t> { return m.seq; },
                        [](const c::Text& m) -> std::optional<std::uint32_t> { return m.seq; },
                        [](const c::Injected& m) -> std::optional<std::uint32_t> { return m.seq; },
                        [](const c::Ping&) -> std::optional<std::uint32_t> { return std::nullopt; },
                        [](const c::Pong&) -> std::optional<std::uint32_t> { return std::nullopt; },
                        [](const c::SwitchMonitor&) -> std::optional<std::uint32_t> { return std::nullopt; },
                        [](const c::Rumble&) -> std::optional<std::uint32_t> { return std::nullopt; },
                        [](const c::GamepadUnavailable&) -> std::optional<std::uint32_t> { return std::nullopt; },
                        [](const c::InputBlocked&) -> std::optional<std::uint32_t> { return std::nullopt; },
                        [](const c::InputRefused&) -> std::optional<std::uint32_t> { return std::nullopt; },
                        [](const c::HostStats&) -> std::optional<std::uint32_t> { return std::nullopt; },
                        [](const c::CursorPos&) -> std::optional<std::uint32_t> { return std::nullopt; },
                        [](const c::CursorShape&) -> std::optional<std::uint32_t> { return std::nullopt; },
                    },
                    message);
}

void handle_control_frame(LiveTransmission& live, ControlPass& pass, const FrameOrigin& origin,
                          std::span<const std::uint8_t> frame, MonoTime now, runtime::WallTime wall,
                          const ControlReply& reply) {
  ++pass.control_frames;
  SessionId sender = 0;
  std::span<const std::uint8_t> body = frame;
  if (origin.viewer) {
    sender = *origin.viewer;
  } else {
    if (frame.size() < c::kRelayPrefixLen) {
      ++live.rejected_frames;
      return;
    }
    for (std::size_t i = 0; i < c::kRelayPrefixLen; ++i)
      sender |= static_cast<SessionId>(frame[i]) << (8 * i);
    body = frame.subspan(c::kRelayPrefixLen);
    // The relay stamps the true sender; "every viewer" and this host itself are never senders.
    if (sender == 0 || sender == origin.own_session) {
      ++live.rejected_frames;
      return;
    }
  }
  auto decoded = c::decode(body);
  if (!decoded) {
    runtime::log_event(kLogTarget, debug, "control message ignored", kv("err", fmt::format("{}", decoded.error())));
    return;
  }
  const auto& message = *decoded;
  if (const auto* ping = std::get_if<c::Ping>(&message)) {
    reply(sender, c::encode(c::Pong{ping->seq, ping->sent_us, micros(wall)}), "pong not written");
    return;
  }
  if (const auto* sw = std::get_if<c::SwitchMonitor>(&message)) {
    const auto* entry = controller(pass, sender);
    if (entry != nullptr && (entry->permissions.keyboard || entry->permissions.mouse)) {
      pass.switch_monitor = sw->step;
    } else {
      ++live.rejected_frames;
    }
    return;
  }
  if (is_input(message)) {
    handle_input(live, pass, sender, message, now, wall, reply);
    return;
  }
  runtime::log_event(kLogTarget, debug, "control message ignored on the publish leg", kv("msg", kind_of(message)));
}

std::vector<std::string> control_pass_notices(const ControlPass& pass,
                                              const std::function<std::string(SessionId)>& label) {
  std::vector<std::string> out;
  if (pass.pad_failure) {
    const auto text = host_input::virtual_pad_error_text(*pass.pad_failure);
    if (pass.pad_failure->no_uinput) {
      out.push_back(fmt::format("não foi possível criar o controle de jogo de quem controla a sua tela: {}. {}", text,
                                "Libere /dev/uinput (grupo input ou regra udev) no host."));
    } else {
      out.push_back(fmt::format("não foi possível criar o controle de jogo de quem controla a sua tela: {}", text));
    }
  }
  for (const auto& [sender, flag] : pass.refusals) {
    if (flag == 1) {
      out.push_back(fmt::format("{} tentou um atalho global do zorvane: descartado", label(sender)));
    } else {
      out.push_back(
          fmt::format("o controle de {} chegou à janela do zorvane e foi descartado (a entrada remota não opera o app)",
                      label(sender)));
    }
  }
  if (pass.focus_change) {
    out.push_back(*pass.focus_change
                      ? "a janela em foco roda como administrador; abra o zorvane como administrador para controlá-la"
                      : "a janela em foco voltou a aceitar o controle");
  }
  return out;
}

std::expected<bool, client::PeerError> write_control(LiveTransmission& live, SessionId target,
                                                     client::ChannelSlot channel, std::span<const std::uint8_t> bytes) {
  bool written = false;
  std::optional<client::PeerError> last_error;
  auto take = [&](std::expected<bool, client::PeerError> r) {
    if (!r) {
      last_error = std::move(r.error());
    } else if (*r) {
      written = true;
    }
  };
  bool direct_target = false;
  for (auto& leg : live.viewer_legs) {
    if (target != 0 && leg.session != target) continue;
    direct_target = true;
    take(client::write_channel(leg.peer, channel, bytes));
  }
  // A viewer without a direct leg watches through the relay, which hands "every viewer" to each of its own.
  if ((target == 0 || !direct_target) && live.sfu_peer) {
    const auto framed = protocol::control::frame_with_sender(target, bytes);
    take(client::write_channel(*live.sfu_peer, channel, framed));
  }
  if (!last_error || written) return written;
  return std::unexpected(std::move(*last_error));
}

}  // namespace zorvane::session
