#include "wire.hpp"

#include "protocol/message_fields.hpp"
#include "protocol/record_json.hpp"

namespace zorvane::roomserver {

std::string_view client_message_type(const protocol::ClientMessage& message) {
  return protocol::kClientMessageTypes[message.index()];
}

// Client messages always travel as objects.
std::expected<protocol::ClientMessage, protocol::JsonError> read_client_message(std::string_view text) {
  static constexpr protocol::MessageRule kRule{.tag = {"type", protocol::kClientMessageTypes},
                                               .what = "internally tagged enum ClientMessage"};
  return protocol::read_message<protocol::ClientMessage>(text, kRule);
}

std::string write_server_message(const protocol::ServerMessage& message) {
  return protocol::message_text(message, protocol::kServerMessageTypes);
}

}  // namespace zorvane::roomserver
