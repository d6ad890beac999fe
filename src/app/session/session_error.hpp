#pragma once
#include <fmt/format.h>

#include <boost/system/error_code.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/peer_error.hpp"
#include "protocol/enums.hpp"
#include "protocol/ids.hpp"
#include "protocol/json_error.hpp"

namespace zorvane::session {

// A failure of one media leg's peer connection.
using client::PeerError;

// A WebSocket failure: the library's error and, for a refused opening handshake, the HTTP status it answered.
struct WsError {
  boost::system::error_code code;
  std::optional<unsigned> http_status;
  friend bool operator==(const WsError&, const WsError&) = default;
};

// What a WebSocket close frame said: its code, when it had one, and its reason.
struct CloseFrame {
  std::optional<std::uint16_t> code;
  std::string reason;
  friend bool operator==(const CloseFrame&, const CloseFrame&) = default;
};

// Why a session, or one connection attempt, ended. The variants are in declaration order; each keeps what it
// wraps, and the formatter below makes the text.
namespace error {
// The server address as typed (without user-info), or the host that resolved to no address at all.
struct Url {
  std::string address;
  bool resolves_to_nothing = false;
};
struct Room {
  protocol::RoomIdError error;
};
struct Io {
  boost::system::error_code code;
};
struct Ws {
  WsError error;
};
struct Json {
  protocol::JsonError error;
};
struct Leg {
  PeerError error;
};
struct Gst {
  std::string text;
};
struct Timeout {
  std::string_view step;
};
// An error the server sent that ends the room session.
struct Server {
  protocol::ErrorCode code = protocol::ErrorCode::InvalidMessage;
  std::string message;
};
struct WsClosed {};
// The server closed the connection: with its close frame, or (none) ending the stream without one.
struct ClosedBy {
  std::optional<CloseFrame> frame;
};
struct Kicked {
  std::string reason;
};
struct Replaced {
  std::string reason;
};
struct RoomShut {};
struct RoomClosed {};
}  // namespace error

using SessionError = std::variant<error::Url, error::Room, error::Io, error::Ws, error::Json, error::Leg, error::Gst,
                                  error::Timeout, error::Server, error::WsClosed, error::ClosedBy, error::Kicked,
                                  error::Replaced, error::RoomShut, error::RoomClosed>;

// The steps a `Timeout` names.
inline constexpr std::string_view kStepResolve = "resolver o servidor";
inline constexpr std::string_view kStepConnect = "conectar ao servidor";
inline constexpr std::string_view kStepAnswer = "resposta do servidor";
inline constexpr std::string_view kStepSend = "enviar ao servidor";
inline constexpr std::string_view kStepSilence = "nada recebido do servidor";
inline constexpr std::string_view kStepPing = "ping ao servidor";

// The variant's name followed by what it carries, for logs.
std::string debug_form(const SessionError& e);

// True for the errors after which the session reconnects by itself: Io, Timeout, WsClosed, ClosedBy, and Ws for
// a closed connection, an I/O error, a reset without closing handshake or an HTTP 5xx answer to the handshake.
bool worth_reconnecting(const SessionError& e);

// True for the endings whose own text is the whole notice (Kicked, Replaced, RoomShut, RoomClosed).
bool shows_own_text(const SessionError& e);

}  // namespace zorvane::session

// The display text: the variant's words around the text of what it carries, which the formatters below give.
template <>
struct fmt::formatter<zorvane::session::SessionError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::session::SessionError& e, format_context& ctx) const -> format_context::iterator;
};

// The address, followed by " não resolve" when its host resolved to nothing.
template <>
struct fmt::formatter<zorvane::session::error::Url> : fmt::formatter<std::string_view> {
  auto format(const zorvane::session::error::Url& e, format_context& ctx) const -> format_context::iterator;
};

// "{code}: {message}", the code as the server writes it.
template <>
struct fmt::formatter<zorvane::session::error::Server> : fmt::formatter<std::string_view> {
  auto format(const zorvane::session::error::Server& e, format_context& ctx) const -> format_context::iterator;
};

// "código {}, motivo {}", "quadro de fechamento sem código" or "a conexão terminou sem quadro de fechamento".
template <>
struct fmt::formatter<zorvane::session::error::ClosedBy> : fmt::formatter<std::string_view> {
  auto format(const zorvane::session::error::ClosedBy& e, format_context& ctx) const -> format_context::iterator;
};
