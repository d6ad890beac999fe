#pragma once
// Why one remote input was not injected on the host, and why no virtual game pads could be made.
#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/input_kind.hpp"

namespace zorvane::input {

using protocol::InputKind;

// Why input that was allowed is still kept from the host's desktop.
enum class RefuseReason : std::uint8_t {
  OwnWindow = 0,     // it would reach the program's own window
  HostShortcut = 1,  // the key combination belongs to the host (its global hotkeys, or a system combination)
};

// The game-pad failure a viewer is told about.
enum class PadError : std::uint8_t { NoDriver = 0, Failed = 1, NoSlot = 2 };

// Why no virtual game-pad set could be made on this host.
struct PadUnavailable {
  struct NoAccess {
    friend bool operator==(const NoAccess&, const NoAccess&) = default;
  };
  struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<NoAccess, Failed> v;
  friend bool operator==(const PadUnavailable&, const PadUnavailable&) = default;
};

// The pad error a failure is reported as: NoDriver without access to the device, Failed otherwise.
PadError pad_error_of(const PadUnavailable& failure);

// The failure of one injection.
struct InjectError {
  struct NoMonitor {
    friend bool operator==(const NoMonitor&, const NoMonitor&) = default;
  };
  struct Button {
    std::uint8_t button = 0;
    friend bool operator==(const Button&, const Button&) = default;
  };
  struct Denied {
    InputKind kind = InputKind::Keyboard;
    friend bool operator==(const Denied&, const Denied&) = default;
  };
  struct PadIndex {
    std::uint8_t index = 0;
    friend bool operator==(const PadIndex&, const PadIndex&) = default;
  };
  struct Pad {
    PadError error = PadError::NoDriver;
    friend bool operator==(const Pad&, const Pad&) = default;
  };
  struct Refused {
    RefuseReason reason = RefuseReason::OwnWindow;
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  struct Unsupported {
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
  };
  // The alternatives are in this order.
  std::variant<NoMonitor, Button, Denied, PadIndex, Pad, Refused, Unsupported> v;
  friend bool operator==(const InjectError&, const InjectError&) = default;
};

using InjectResult = std::expected<void, InjectError>;

inline InjectResult unsupported() {
  return std::unexpected(InjectError{InjectError::Unsupported{}});
}

// "keyboard", "mouse" or "gamepad".
std::string_view lower_name(InputKind kind);

}  // namespace zorvane::input

template <>
struct fmt::formatter<zorvane::input::RefuseReason> : fmt::formatter<std::string_view> {
  auto format(zorvane::input::RefuseReason r, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(
        r == zorvane::input::RefuseReason::OwnWindow ? "OwnWindow" : "HostShortcut", ctx);
  }
};

template <>
struct fmt::formatter<zorvane::input::PadError> : fmt::formatter<std::string_view> {
  auto format(zorvane::input::PadError e, format_context& ctx) const {
    using E = zorvane::input::PadError;
    return fmt::formatter<std::string_view>::format(e == E::NoDriver ? "NoDriver"
                                                    : e == E::NoSlot ? "NoSlot"
                                                                     : "Failed",
                                                    ctx);
  }
};

template <>
struct fmt::formatter<zorvane::input::PadUnavailable> : fmt::formatter<std::string_view> {
  auto format(const zorvane::input::PadUnavailable& p, format_context& ctx) const {
    if (const auto* f = std::get_if<zorvane::input::PadUnavailable::Failed>(&p.v))
      return fmt::format_to(ctx.out(), "controle virtual indisponível: {}", f->text);
    return fmt::format_to(ctx.out(), "o controle virtual (uinput) não está disponível: sem acesso a /dev/uinput");
  }
};

template <>
struct fmt::formatter<zorvane::input::InjectError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::input::InjectError& e, format_context& ctx) const {
    using E = zorvane::input::InjectError;
    auto out = ctx.out();
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, E::NoMonitor>) {
            out = fmt::format_to(out, "absolute mouse needs a monitor or window source");
          } else if constexpr (std::is_same_v<T, E::Button>) {
            out = fmt::format_to(out, "unknown mouse button {}", v.button);
          } else if constexpr (std::is_same_v<T, E::Denied>) {
            out = fmt::format_to(out, "{} input not allowed", zorvane::input::lower_name(v.kind));
          } else if constexpr (std::is_same_v<T, E::PadIndex>) {
            out = fmt::format_to(out, "pad index {} out of range", v.index);
          } else if constexpr (std::is_same_v<T, E::Pad>) {
            out = fmt::format_to(out, "virtual pads unavailable: {}", v.error);
          } else if constexpr (std::is_same_v<T, E::Refused>) {
            out = fmt::format_to(out, "input refused: {}", v.reason);
          } else {
            static_assert(std::is_same_v<T, E::Unsupported>);
            out = fmt::format_to(out, "input injection is not available on this platform");
          }
        },
        e.v);
    return out;
  }
};
