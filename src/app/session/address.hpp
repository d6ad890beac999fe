#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/session/commands.hpp"
#include "app/session/session_error.hpp"
#include "protocol/client_message.hpp"

// The signalling server's address as the user typed it, and the join message.
namespace zorvane::session {

// A host and port: "[v6]" or "[v6]:port"; otherwise split at the only ":", while a text with several ":" (a bare
// IPv6 literal) is all host. The port is decimal with an optional "+" and fits 16 bits; nothing when the host or
// the port is empty or the port is not a number.
std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view text, std::uint16_t default_port);

// Where the WebSocket connects.
struct ServerAddress {
  std::string base;  // the typed text without trailing "/"
  bool tls = false;  // "wss" and "https"
  std::string host;  // without brackets
  std::uint16_t port = 0;
  std::string target;       // the HTTP path of the WebSocket, ending in "/ws"
  std::string host_header;  // host (bracketed when IPv6) and port
};

// Checks the scheme, host and port of the typed address; fails with `Url` carrying the address as typed (without
// user-info). "http" and "https" open the same WebSocket as "ws" and "wss".
std::expected<ServerAddress, SessionError> parse_server_address(std::string_view server);

// "http://host" for "ws" and "http" addresses, "https://host" otherwise: the base of share links and of the WHIP
// endpoint.
std::string web_base_url(std::string_view server);

// The platform and version this program announces on joining.
inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::string_view kVersion = "0.8.4";

// The `join` for a checked room id; it asks for the SFU only when direct routes are not allowed.
protocol::ClientMessage join_message(const command::Join& join, const protocol::RoomId& room, bool direct_routes);

}  // namespace zorvane::session
