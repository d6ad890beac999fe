#pragma once
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorvane::protocol::control {

// The largest control message; a relay frame adds the 8-byte member id.
inline constexpr std::size_t kMaxMessageLen = 8192;
inline constexpr std::size_t kRelayPrefixLen = 8;
inline constexpr std::size_t kMaxTextLen = 8185;
inline constexpr std::size_t kMaxPngLen = 8179;

// Button bits of `GamepadState::buttons` (the XInput layout with the guide button added).
inline constexpr std::uint16_t kPadDpadUp = 0x0001;
inline constexpr std::uint16_t kPadDpadDown = 0x0002;
inline constexpr std::uint16_t kPadDpadLeft = 0x0004;
inline constexpr std::uint16_t kPadDpadRight = 0x0008;
inline constexpr std::uint16_t kPadStart = 0x0010;
inline constexpr std::uint16_t kPadBack = 0x0020;
inline constexpr std::uint16_t kPadLeftThumb = 0x0040;
inline constexpr std::uint16_t kPadRightThumb = 0x0080;
inline constexpr std::uint16_t kPadLeftShoulder = 0x0100;
inline constexpr std::uint16_t kPadRightShoulder = 0x0200;
inline constexpr std::uint16_t kPadGuide = 0x0400;
inline constexpr std::uint16_t kPadA = 0x1000;
inline constexpr std::uint16_t kPadB = 0x2000;
inline constexpr std::uint16_t kPadX = 0x4000;
inline constexpr std::uint16_t kPadY = 0x8000;

// One game pad's state as the reader and the host's virtual pad share it.
struct GamepadState {
  std::uint16_t buttons = 0;
  std::int16_t left_x = 0;
  std::int16_t left_y = 0;
  std::int16_t right_x = 0;
  std::int16_t right_y = 0;
  std::uint8_t left_trigger = 0;
  std::uint8_t right_trigger = 0;
  friend bool operator==(const GamepadState&, const GamepadState&) = default;
};

// The host's statistics of one window; optional values travel as 0xFFFF when absent.
struct HostWindowStats {
  std::uint16_t window_ms = 0;
  std::uint16_t target_fps = 0;
  std::optional<std::uint16_t> captured;
  std::optional<std::uint16_t> skipped;
  std::uint16_t sent = 0;
  std::uint16_t dropped_packets = 0;
  std::optional<std::uint16_t> encode_p50;
  std::optional<std::uint16_t> host_p50;
  std::optional<std::uint16_t> host_p95;
  std::optional<std::uint16_t> send_wait;
  std::uint32_t bitrate_kbps = 0;
  std::optional<std::uint16_t> uplink_loss;
  std::optional<std::uint16_t> uplink_rtt;
  std::uint16_t keyframe_requests = 0;
  friend bool operator==(const HostWindowStats&, const HostWindowStats&) = default;
};

// Why the host cannot give a viewer a game pad.
enum class GamepadUnavailableReason : std::uint8_t { NoDriver = 0, Failed = 1, NoSlot = 2 };

// The 20 kinds, in kind-index order; `seq` of an input kind is left 0 by builders and set by the session.
struct Ping {
  std::uint32_t seq = 0;
  std::uint64_t sent_us = 0;
  friend bool operator==(const Ping&, const Ping&) = default;
};
struct Pong {
  std::uint32_t seq = 0;
  std::uint64_t echo_us = 0;
  std::uint64_t reply_us = 0;
  friend bool operator==(const Pong&, const Pong&) = default;
};
struct KeyDown {
  std::uint32_t seq = 0;
  std::uint16_t scancode = 0;
  bool extended = false;
  friend bool operator==(const KeyDown&, const KeyDown&) = default;
};
struct KeyUp {
  std::uint32_t seq = 0;
  std::uint16_t scancode = 0;
  bool extended = false;
  friend bool operator==(const KeyUp&, const KeyUp&) = default;
};
struct MouseMove {
  std::uint32_t seq = 0;
  std::int16_t dx = 0;
  std::int16_t dy = 0;
  friend bool operator==(const MouseMove&, const MouseMove&) = default;
};
struct MouseAbs {
  std::uint32_t seq = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  friend bool operator==(const MouseAbs&, const MouseAbs&) = default;
};
struct Button {
  std::uint32_t seq = 0;
  std::uint8_t button = 0;
  bool pressed = false;
  friend bool operator==(const Button&, const Button&) = default;
};
struct Wheel {
  std::uint32_t seq = 0;
  std::int16_t dx = 0;
  std::int16_t dy = 0;
  friend bool operator==(const Wheel&, const Wheel&) = default;
};
struct ReleaseAll {
  std::uint32_t seq = 0;
  friend bool operator==(const ReleaseAll&, const ReleaseAll&) = default;
};
struct SwitchMonitor {
  std::int8_t step = 0;
  friend bool operator==(const SwitchMonitor&, const SwitchMonitor&) = default;
};
struct Gamepad {
  std::uint32_t seq = 0;
  std::uint8_t pad = 0;
  GamepadState state;
  friend bool operator==(const Gamepad&, const Gamepad&) = default;
};
struct Text {
  std::uint32_t seq = 0;
  std::string text;  // cut to kMaxTextLen bytes at a character boundary when encoded
  friend bool operator==(const Text&, const Text&) = default;
};
struct Injected {
  std::uint32_t seq = 0;
  std::uint64_t taken_us = 0;
  friend bool operator==(const Injected&, const Injected&) = default;
};
struct Rumble {
  std::uint8_t pad = 0;
  std::uint8_t strong = 0;
  std::uint8_t weak = 0;
  friend bool operator==(const Rumble&, const Rumble&) = default;
};
struct GamepadUnavailable {
  GamepadUnavailableReason reason = GamepadUnavailableReason::NoDriver;
  friend bool operator==(const GamepadUnavailable&, const GamepadUnavailable&) = default;
};
struct InputBlocked {
  bool blocked = false;
  friend bool operator==(const InputBlocked&, const InputBlocked&) = default;
};
struct InputRefused {
  bool filtered = false;  // a protected key combination, rather than the injection back end, refused it
  friend bool operator==(const InputRefused&, const InputRefused&) = default;
};
struct HostStats {
  HostWindowStats stats;
  friend bool operator==(const HostStats&, const HostStats&) = default;
};
struct CursorPos {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool inside = false;
  bool visible = false;
  friend bool operator==(const CursorPos&, const CursorPos&) = default;
};
struct CursorShape {
  std::uint16_t serial = 0;
  std::uint16_t hot_x = 0;
  std::uint16_t hot_y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<std::uint8_t> png;  // cut to kMaxPngLen bytes when encoded
  friend bool operator==(const CursorShape&, const CursorShape&) = default;
};

// A remote-control message; the alternative's index is the kind index that `kind_name` takes.
using ControlMessage = std::variant<Ping, Pong, KeyDown, KeyUp, MouseMove, MouseAbs, Button, Wheel, ReleaseAll,
                                    SwitchMonitor, Gamepad, Text, Injected, Rumble, GamepadUnavailable, InputBlocked,
                                    InputRefused, HostStats, CursorPos, CursorShape>;

inline constexpr std::size_t kKindCount = std::variant_size_v<ControlMessage>;

// Why a byte string is not a control message.
struct ControlDecodeError {
  enum class Kind : std::uint8_t { Empty, UnknownTag, Truncated, TooLong, NotUtf8 };
  Kind kind = Kind::Empty;
  // UnknownTag: the tag; Truncated: the whole input's length; TooLong: the declared length; else 0.
  std::size_t value = 0;
  friend bool operator==(const ControlDecodeError&, const ControlDecodeError&) = default;
};

// Appends the message's bytes to `out`.
void encode_into(const ControlMessage& message, std::vector<std::uint8_t>& out);

// The message's bytes in a new buffer.
std::vector<std::uint8_t> encode(const ControlMessage& message);

// The message held in one complete data-channel message (without relay prefix); bytes after it are ignored.
std::expected<ControlMessage, ControlDecodeError> decode(std::span<const std::uint8_t> bytes);

// The relay frame: `member_id` little-endian, then the encoded message.
std::vector<std::uint8_t> frame_with_sender(std::uint64_t member_id, std::span<const std::uint8_t> message);

// The kind's name for logs and telemetry; empty for an index past the last kind.
std::string_view kind_name(std::size_t kind_index);

// True when no button is held, every stick is at rest and both triggers are released.
bool gamepad_is_neutral(const GamepadState& state);

// The telemetry form: an object of the 14 fields, null for an absent optional value.
void to_json(nlohmann::json& j, const HostWindowStats& stats);

}  // namespace zorvane::protocol::control

namespace zorvane::protocol {
using control::ControlDecodeError;
using control::ControlMessage;
using control::GamepadState;
using control::GamepadUnavailableReason;
using control::HostWindowStats;
}  // namespace zorvane::protocol

template <>
struct fmt::formatter<zorvane::protocol::control::ControlDecodeError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::protocol::control::ControlDecodeError& e, format_context& ctx) const {
    using Kind = zorvane::protocol::control::ControlDecodeError::Kind;
    switch (e.kind) {
      case Kind::Empty:
        return fmt::format_to(ctx.out(), "empty message");
      case Kind::UnknownTag:
        return fmt::format_to(ctx.out(), "unknown tag {}", e.value);
      case Kind::Truncated:
        return fmt::format_to(ctx.out(), "message of {} bytes truncated", e.value);
      case Kind::TooLong:
        return fmt::format_to(ctx.out(), "cursor PNG or text of {} bytes over the limit", e.value);
      case Kind::NotUtf8:
        return fmt::format_to(ctx.out(), "text is not UTF-8");
    }
    return ctx.out();
  }
};

template <>
struct fmt::formatter<zorvane::protocol::control::GamepadUnavailableReason> : fmt::formatter<std::string_view> {
  auto format(zorvane::protocol::control::GamepadUnavailableReason r, format_context& ctx) const {
    using R = zorvane::protocol::control::GamepadUnavailableReason;
    std::string_view name = r == R::NoDriver ? "NoDriver" : r == R::NoSlot ? "NoSlot" : "Failed";
    return fmt::formatter<std::string_view>::format(name, ctx);
  }
};
