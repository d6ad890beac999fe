#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The closed enumerations of the signalling protocol. Each one's wire strings and printed names sit in an
// `EnumNames` specialisation, in declaration order, which is also the order of the names in error texts.
namespace zorvane::protocol {

// The "code" of the server's `error` message.
enum class ErrorCode : std::uint8_t {
  InvalidMessage,
  NotJoined,
  AlreadyJoined,
  AlreadyPublishing,
  NotPublishing,
  UnknownStream,
  AlreadyWatching,
  NotWatching,
  RenegotiationUnsupported,
  SdpRejected,
  SfuUnavailable,
  RouteMismatch,
  WhipDisabled,
  InvalidToken,
  RoomClosed,
  Forbidden,
  NotController,
  ControlUnsupported,
};

// The "reason" of `reception_restart_rejected`.
enum class RestartRejectReason : std::uint8_t { NotWatching, StaleAttempt, WrongRoute, RateLimited, Unavailable };

// The "state" of `reception_state`.
enum class CodecCompatibility : std::uint8_t { Compatible, CodecUnsupported };

// The "mode" of `route`.
enum class RouteMode : std::uint8_t { Pending, P2p, Sfu };

// The kind of client a member uses.
enum class ClientKind : std::uint8_t { App, Web, Whip };

// What a remote-control request asks for.
enum class ControlKind : std::uint8_t { Control, Play };

// The colour enumerations of `ColorSpec`; `Unknown` means not specified.
enum class BitDepth : std::uint8_t { Unknown, Eight, Ten };
enum class ColorPrimaries : std::uint8_t { Unknown, Bt709, Bt2020 };
enum class TransferFunction : std::uint8_t { Unknown, Srgb, Bt709, Pq, Hlg, Linear };
enum class MatrixCoefficients : std::uint8_t { Unknown, Rgb, Bt601, Bt709, Bt2020 };
enum class ColorRange : std::uint8_t { Unknown, Limited, Full };
enum class ChromaSubsampling : std::uint8_t { Unknown, C444, C420 };

// Written only: the "route" of join, the "path" of route_connected, the "route" of a media report leg.
enum class RoutePreference : std::uint8_t { Auto, Sfu };
enum class RoutePath : std::uint8_t { Direct, Relay };
enum class LegRoute : std::uint8_t { Direct, RelayLocal, RelayRemote, RelayBoth };

template <class E>
struct EnumNames;

template <>
struct EnumNames<ErrorCode> {
  static constexpr std::array<std::string_view, 18> json = {
      "invalid_message",    "not_joined",      "already_joined",
      "already_publishing", "not_publishing",  "unknown_stream",
      "already_watching",   "not_watching",    "renegotiation_unsupported",
      "sdp_rejected",       "sfu_unavailable", "route_mismatch",
      "whip_disabled",      "invalid_token",   "room_closed",
      "forbidden",          "not_controller",  "control_unsupported"};
  static constexpr std::array<std::string_view, 18> printed = {
      "InvalidMessage",    "NotJoined",      "AlreadyJoined",
      "AlreadyPublishing", "NotPublishing",  "UnknownStream",
      "AlreadyWatching",   "NotWatching",    "RenegotiationUnsupported",
      "SdpRejected",       "SfuUnavailable", "RouteMismatch",
      "WhipDisabled",      "InvalidToken",   "RoomClosed",
      "Forbidden",         "NotController",  "ControlUnsupported"};
};

template <>
struct EnumNames<RestartRejectReason> {
  static constexpr std::array<std::string_view, 5> json = {"not_watching", "stale_attempt", "wrong_route",
                                                           "rate_limited", "unavailable"};
  static constexpr std::array<std::string_view, 5> printed = {"NotWatching", "StaleAttempt", "WrongRoute",
                                                              "RateLimited", "Unavailable"};
};

template <>
struct EnumNames<CodecCompatibility> {
  static constexpr std::array<std::string_view, 2> json = {"compatible", "codec_unsupported"};
  static constexpr std::array<std::string_view, 2> printed = {"Compatible", "CodecUnsupported"};
};

template <>
struct EnumNames<RouteMode> {
  static constexpr std::array<std::string_view, 3> json = {"pending", "p2p", "sfu"};
  static constexpr std::array<std::string_view, 3> printed = {"Pending", "P2p", "Sfu"};
};

template <>
struct EnumNames<ClientKind> {
  static constexpr std::array<std::string_view, 3> json = {"app", "web", "whip"};
  static constexpr std::array<std::string_view, 3> printed = {"App", "Web", "Whip"};
};

template <>
struct EnumNames<ControlKind> {
  static constexpr std::array<std::string_view, 2> json = {"control", "play"};
  static constexpr std::array<std::string_view, 2> printed = {"Control", "Play"};
};

template <>
struct EnumNames<BitDepth> {
  static constexpr std::array<std::string_view, 3> json = {"unknown", "8", "10"};
  static constexpr std::array<std::string_view, 3> printed = {"Unknown", "Eight", "Ten"};
};

template <>
struct EnumNames<ColorPrimaries> {
  static constexpr std::array<std::string_view, 3> json = {"unknown", "bt709", "bt2020"};
  static constexpr std::array<std::string_view, 3> printed = {"Unknown", "Bt709", "Bt2020"};
};

template <>
struct EnumNames<TransferFunction> {
  static constexpr std::array<std::string_view, 6> json = {"unknown", "srgb", "bt709", "pq", "hlg", "linear"};
  static constexpr std::array<std::string_view, 6> printed = {"Unknown", "Srgb", "Bt709", "Pq", "Hlg", "Linear"};
};

template <>
struct EnumNames<MatrixCoefficients> {
  static constexpr std::array<std::string_view, 5> json = {"unknown", "rgb", "bt601", "bt709", "bt2020"};
  static constexpr std::array<std::string_view, 5> printed = {"Unknown", "Rgb", "Bt601", "Bt709", "Bt2020"};
};

template <>
struct EnumNames<ColorRange> {
  static constexpr std::array<std::string_view, 3> json = {"unknown", "limited", "full"};
  static constexpr std::array<std::string_view, 3> printed = {"Unknown", "Limited", "Full"};
};

template <>
struct EnumNames<ChromaSubsampling> {
  static constexpr std::array<std::string_view, 3> json = {"unknown", "4:4:4", "4:2:0"};
  static constexpr std::array<std::string_view, 3> printed = {"Unknown", "C444", "C420"};
};

template <>
struct EnumNames<RoutePreference> {
  static constexpr std::array<std::string_view, 2> json = {"auto", "sfu"};
  static constexpr std::array<std::string_view, 2> printed = {"Auto", "Sfu"};
};

template <>
struct EnumNames<RoutePath> {
  static constexpr std::array<std::string_view, 2> json = {"direct", "relay"};
  static constexpr std::array<std::string_view, 2> printed = {"Direct", "Relay"};
};

template <>
struct EnumNames<LegRoute> {
  static constexpr std::array<std::string_view, 4> json = {"direct", "relay_local", "relay_remote", "relay_both"};
  static constexpr std::array<std::string_view, 4> printed = {"Direct", "RelayLocal", "RelayRemote", "RelayBoth"};
};

// An enumeration of the JSON protocol, with its names listed above.
template <class E>
concept ProtocolEnum = requires {
  EnumNames<E>::json;
  EnumNames<E>::printed;
};

// The value's JSON string; empty for a value outside the enumeration.
template <ProtocolEnum E>
constexpr std::string_view json_name(E value) {
  const auto i = static_cast<std::size_t>(value);
  return i < EnumNames<E>::json.size() ? EnumNames<E>::json[i] : std::string_view{};
}

// The value's printed name (upper camel case); empty for a value outside the enumeration.
template <ProtocolEnum E>
constexpr std::string_view printed_name(E value) {
  const auto i = static_cast<std::size_t>(value);
  return i < EnumNames<E>::printed.size() ? EnumNames<E>::printed[i] : std::string_view{};
}

// The value whose JSON string is exactly `text` (case-sensitive, nothing trimmed).
template <ProtocolEnum E>
constexpr std::optional<E> enum_from_json_name(std::string_view text) {
  for (std::size_t i = 0; i < EnumNames<E>::json.size(); ++i) {
    if (EnumNames<E>::json[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace zorvane::protocol
