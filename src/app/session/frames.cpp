#include "app/session/frames.hpp"

#include <fmt/format.h>

#include "base/overloaded.hpp"

namespace zorvane::session {

bool is_fatal_error_code(protocol::ErrorCode code) {
  using protocol::ErrorCode;
  return code == ErrorCode::InvalidMessage || code == ErrorCode::NotJoined || code == ErrorCode::AlreadyJoined ||
         code == ErrorCode::SfuUnavailable;
}

std::expected<std::optional<protocol::ServerMessage>, SessionError> read_server_message(const WsItem& item) {
  using Result = std::expected<std::optional<protocol::ServerMessage>, SessionError>;
  return std::visit(
      overloaded{
          [](const ws_item::Text& text) -> Result {
            auto message = protocol::deserialize_server_message(text.text);
            if (!message) return std::unexpected(error::Json{std::move(message.error())});
            if (const auto* kicked = std::get_if<protocol::server::Kicked>(&*message)) {
              if (kicked->replaced) return std::unexpected(error::Replaced{kicked->reason});
              if (kicked->reason == "sala fechada") return std::unexpected(error::RoomShut{});
              return std::unexpected(error::Kicked{kicked->reason});
            }
            if (const auto* err = std::get_if<protocol::server::Error>(&*message)) {
              if (is_fatal_error_code(err->code)) return std::unexpected(error::Server{err->code, err->message});
            }
            return Result(std::move(*message));
          },
          [](const ws_item::Other&) -> Result { return Result(std::nullopt); },
          [](const ws_item::Close& close) -> Result { return std::unexpected(error::ClosedBy{close}); },
          [](const ws_item::End&) -> Result { return std::unexpected(error::ClosedBy{std::nullopt}); },
          [](const ws_item::Failed& failed) -> Result { return std::unexpected(error::Ws{failed.error}); },
      },
      item);
}

}  // namespace zorvane::session
