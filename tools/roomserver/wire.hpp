#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "protocol/client_message.hpp"
#include "protocol/json_error.hpp"
#include "protocol/server_message.hpp"

// The server's side of the signalling wire: client messages read under the same strict rules the program reads
// server messages with, and server messages written compactly with "type" first and keys in declaration order.
namespace zorvane::roomserver {

// The "type" of each client kind, indexed like `protocol::ClientMessage`.
std::string_view client_message_type(const protocol::ClientMessage& message);

// Reads the text of one WebSocket text frame as one client message, or gives the reader's error.
std::expected<protocol::ClientMessage, protocol::JsonError> read_client_message(std::string_view text);

// The compact JSON text of one server message; optional values that are absent are left out.
std::string write_server_message(const protocol::ServerMessage& message);

}  // namespace zorvane::roomserver
