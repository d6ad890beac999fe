#include "protocol/server_message.hpp"

#include "protocol/message_fields.hpp"
#include "protocol/record_json.hpp"

namespace zorvane::protocol {

std::expected<ServerMessage, JsonError> deserialize_server_message(std::string_view text) {
  static constexpr MessageRule kRule{
      .tag = {"type", kServerMessageTypes}, .what = "internally tagged enum ServerMessage", .array_form = true};
  return read_message<ServerMessage>(text, kRule);
}

}  // namespace zorvane::protocol
