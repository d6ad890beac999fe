#pragma once
#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace zorvane::protocol {

// The kind of input one `ControlPermissions` flag governs: keyboard (key_down, key_up, text), mouse (mouse_move,
// mouse_abs, button, wheel) or game pad (gamepad). It travels in no message; the host names it when it refuses an
// input whose flag the controller lacks.
enum class InputKind : std::uint8_t { Keyboard, Mouse, Gamepad };

// Keyboard, Mouse or Gamepad; empty for a value outside the enumeration.
constexpr std::string_view printed_name(InputKind kind) {
  switch (kind) {
    case InputKind::Keyboard:
      return "Keyboard";
    case InputKind::Mouse:
      return "Mouse";
    case InputKind::Gamepad:
      return "Gamepad";
  }
  return {};
}

}  // namespace zorvane::protocol

template <>
struct fmt::formatter<zorvane::protocol::InputKind> : fmt::formatter<std::string_view> {
  auto format(zorvane::protocol::InputKind kind, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(zorvane::protocol::printed_name(kind), ctx);
  }
};
