#pragma once
#include <fmt/format.h>

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "protocol/enums.hpp"
#include "protocol/records.hpp"
#include "protocol/server_message.hpp"
#include "protocol/stream_records.hpp"

// The printed forms of server messages and of the records and enumerations they carry, as logs and notices show
// them: `Name { field: value, ... }` with the fields in declaration order under their wire names, member and
// stream identifiers as SessionId(n), room identifiers as RoomId("..."), optional values as Some(...) or None,
// texts quoted with debug_quote, lists in brackets and enumeration values by their printed name. Secrets never
// print: an ICE server's credential and the tokens of `whip_token` and `share_token` show as "***".
namespace zorvane::protocol {

template <class T, class... Ts>
concept OneOf = (std::same_as<T, Ts> || ...);

template <class T, class Variant>
struct IsAlternativeOf : std::false_type {};
template <class T, class... Ts>
struct IsAlternativeOf<T, std::variant<Ts...>> : std::bool_constant<OneOf<T, Ts...>> {};

// The records above and the message kinds; `fmt` prints them through `printed`. Named one by one so that nothing
// reaches these overloads through a conversion.
template <class T>
concept HasPrintedForm =
    OneOf<T, Member, RoomCapabilities, IceServer, ControlPermissions, Player, ControlState, Layer, StreamLayers,
          StreamWatchers, StreamCapabilities, StreamCapabilitiesEntry, Chromaticity, MasteringDisplay, ContentLight,
          ColorSpec, StreamColor, SafeCodecSpec, PublicationConfig, PublicationState> ||
    IsAlternativeOf<T, ServerMessage>::value;

// A record, or one kind, which prints exactly as the whole message holding it.
template <HasPrintedForm T>
std::string printed(const T& value);

// The message under its kind's printed name, as in MemberLeft { session: SessionId(5) }.
std::string printed(const ServerMessage& message);

}  // namespace zorvane::protocol

template <zorvane::protocol::ProtocolEnum E>
struct fmt::formatter<E> : fmt::formatter<std::string_view> {
  auto format(E value, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(zorvane::protocol::printed_name(value), ctx);
  }
};

template <zorvane::protocol::HasPrintedForm T>
struct fmt::formatter<T> : fmt::formatter<std::string_view> {
  auto format(const T& value, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(zorvane::protocol::printed(value), ctx);
  }
};

// Spelled out in full so that it wins over fmt's own printing of variants.
template <>
struct fmt::formatter<zorvane::protocol::ServerMessage> : fmt::formatter<std::string_view> {
  auto format(const zorvane::protocol::ServerMessage& message, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(zorvane::protocol::printed(message), ctx);
  }
};
