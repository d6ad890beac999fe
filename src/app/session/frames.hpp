#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "app/session/session_error.hpp"
#include "protocol/server_message.hpp"

// What one item read from the signalling WebSocket means to the session.
namespace zorvane::session {

namespace ws_item {
struct Text {
  std::string text;
};
// Binary data, Ping and Pong frames: nothing for the session (pings are answered by the WebSocket layer).
struct Other {};
using Close = CloseFrame;
struct End {};
struct Failed {
  WsError error;
};
}  // namespace ws_item
using WsItem = std::variant<ws_item::Text, ws_item::Other, ws_item::Close, ws_item::End, ws_item::Failed>;

// A message, nothing to act on, or the error that ends the connection: kicks become Kicked, Replaced or RoomShut;
// the errors invalid_message, not_joined, already_joined and sfu_unavailable become Server; close frames and the
// end of the stream become ClosedBy; read errors Ws; unreadable text Json.
std::expected<std::optional<protocol::ServerMessage>, SessionError> read_server_message(const WsItem& item);

// True for the error codes that end a room session.
bool is_fatal_error_code(protocol::ErrorCode code);

}  // namespace zorvane::session
