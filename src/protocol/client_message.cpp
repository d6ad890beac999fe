#include "protocol/client_message.hpp"

#include "protocol/message_fields.hpp"
#include "protocol/record_json.hpp"

namespace zorvane::protocol {

std::string serialize_client_message(const ClientMessage& message) {
  return message_text(message, kClientMessageTypes);
}

}  // namespace zorvane::protocol
