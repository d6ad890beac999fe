// Server frames are outside input: reading must never crash, must give the same answer twice, and its error
// texts, which may reach the screen, must be non-empty UTF-8 located inside the frame.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/server_message.hpp"
#include "protocol/utf8.hpp"

namespace protocol = zorvane::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = protocol::deserialize_server_message(text);
  auto again = protocol::deserialize_server_message(text);
  if (message.has_value() != again.has_value()) std::abort();
  if (message) {
    if (!(*message == *again)) std::abort();
    if (protocol::kServerMessageTypes[message->index()].empty()) std::abort();
    return 0;
  }
  const auto& error = message.error();
  if (error != again.error()) std::abort();
  if (error.message.empty() || !protocol::utf8::is_valid(error.message)) std::abort();
  if (error.line < 1 || error.line > size + 1 || error.column > size) std::abort();
  return 0;
}
