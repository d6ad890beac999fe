#include "app/session/frames.hpp"

#include <fmt/format.h>

namespace zorvane::session {

bool is_fatal_error_code(protocol::ErrorCode code) {
  using protocol::ErrorCode;
  return code == ErrorCode::InvalidMessage || code == ErrorCode::NotJoined || code == ErrorCode::AlreadyJoined ||
         code == ErrorCode::SfuUnavailable;
}

std::expected<std::optional<protocol::ServerMessage>, SessionError> read_server_message(const WsItem& item) {
  using Result = std::expected<std::optional<protocol::ServerMessage>, SessionError>;
  if (const auto* text = std::get_if<ws_item::Text>(&item)) {
    auto message = protocol::deserialize_server_message(text->text);
    if (!message) return std::unexpected(error::Json{std::move(message.error())});
    if (const auto* kicked = std::get_if<protocol::server::Kicked>(&*message)) {
      if (kicked->replaced) return std::unexpected(error::Replaced{kicked->reason});
      if (kicked->reason == "sala fechada") return std::unexpected(error::RoomShut{});
      return std::unexpected(error::Kicked{kicked->reason});
    }
    if (const auto* err = std::get_if<protocol::server::Error>(&*message)) {
      if (is_fatal_error_code(err->code))
        return std::unexpected(error::Server{fmt::format("{}: {}", protocol::json_name(err->code), err->message)});
    }
    return Result(std::move(*message));
  }
  if (const auto* close = std::get_if<ws_item::Close>(&item)) {
    if (!close->code) return std::unexpected(error::ClosedBy{"quadro de fechamento sem código"});
    return std::unexpected(error::ClosedBy{fmt::format("código {}, motivo {}", *close->code, close->reason)});
  }
  if (std::holds_alternative<ws_item::End>(item))
    return std::unexpected(error::ClosedBy{"a conexão terminou sem quadro de fechamento"});
  if (const auto* failed = std::get_if<ws_item::Failed>(&item)) return std::unexpected(error::Ws{failed->error});
  return Result(std::nullopt);
}

}  // namespace zorvane::session
