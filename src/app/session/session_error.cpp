#include "app/session/session_error.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>

#include "base/overloaded.hpp"
#include "net/websocket.hpp"
#include "protocol/debug_text.hpp"

namespace zorvane::session {
namespace {

// The carried value's text between quotes, as the debug form shows it.
template <class T>
std::string quoted(const T& value) {
  return protocol::debug_quote(fmt::format("{}", value));
}

std::string code_debug(const boost::system::error_code& code) {
  return fmt::format("{} ({}:{})", protocol::debug_quote(code.message()), code.category().name(), code.value());
}

bool is_io_error(const boost::system::error_code& code) {
  const auto& cat = code.category();
  return cat == boost::system::system_category() || cat == boost::system::generic_category() ||
         cat == boost::asio::error::get_misc_category() || cat == boost::asio::error::get_netdb_category() ||
         cat == boost::asio::error::get_addrinfo_category();
}

// A WebSocket failure that a new connection may cure: the connection was closed or reset, an I/O error, or an HTTP
// 5xx answer to the opening handshake. A stream that ended during the upgrade (a proxy whose server is down, a
// server still starting) ended the connection, whichever layer saw the end.
bool ws_worth_reconnecting(const WsError& error) {
  const auto& code = error.code;
  if (error.http_status) return *error.http_status >= 500 && *error.http_status <= 599;
  if (net::closed_by_peer(code) || net::ended_without_close(code)) return true;
  if (code == boost::beast::http::error::partial_message) return true;
  if (code == boost::asio::error::connection_reset || code == boost::asio::error::eof ||
      code == boost::asio::error::not_connected || code == boost::asio::error::broken_pipe)
    return true;
  return is_io_error(code);
}

}  // namespace

std::string debug_form(const SessionError& e) {
  namespace er = error;
  return std::visit(
      overloaded{
          [](const er::Url& v) { return fmt::format("Url({})", quoted(v)); },
          [](const er::Room& v) { return fmt::format("Room({})", quoted(v.error)); },
          [](const er::Io& v) { return fmt::format("Io({})", code_debug(v.code)); },
          [](const er::Ws& v) {
            if (v.error.http_status)
              return fmt::format("Ws({}, http {})", code_debug(v.error.code), *v.error.http_status);
            return fmt::format("Ws({})", code_debug(v.error.code));
          },
          [](const er::Json& v) {
            return fmt::format("Json({} line {} column {})", protocol::debug_quote(v.error.message), v.error.line,
                               v.error.column);
          },
          [](const er::Leg& v) { return fmt::format("Leg({})", protocol::debug_quote(fmt::format("{}", v.error))); },
          [](const er::Gst& v) { return fmt::format("Gst({})", protocol::debug_quote(v.text)); },
          [](const er::Timeout& v) { return fmt::format("Timeout({})", protocol::debug_quote(v.step)); },
          [](const er::Server& v) { return fmt::format("Server({})", quoted(v)); },
          [](const er::WsClosed&) { return std::string("WsClosed"); },
          [](const er::ClosedBy& v) { return fmt::format("ClosedBy({})", quoted(v)); },
          [](const er::Kicked& v) { return fmt::format("Kicked({})", protocol::debug_quote(v.reason)); },
          [](const er::Replaced& v) { return fmt::format("Replaced({})", protocol::debug_quote(v.reason)); },
          [](const er::RoomShut&) { return std::string("RoomShut"); },
          [](const er::RoomClosed&) { return std::string("RoomClosed"); },
      },
      e);
}

bool worth_reconnecting(const SessionError& e) {
  namespace er = error;
  return std::visit(overloaded{
                        [](const er::Url&) { return false; },
                        [](const er::Room&) { return false; },
                        [](const er::Io&) { return true; },
                        [](const er::Ws& v) { return ws_worth_reconnecting(v.error); },
                        [](const er::Json&) { return false; },
                        [](const er::Leg&) { return false; },
                        [](const er::Gst&) { return false; },
                        [](const er::Timeout&) { return true; },
                        [](const er::Server&) { return false; },
                        [](const er::WsClosed&) { return true; },
                        [](const er::ClosedBy&) { return true; },
                        [](const er::Kicked&) { return false; },
                        [](const er::Replaced&) { return false; },
                        [](const er::RoomShut&) { return false; },
                        [](const er::RoomClosed&) { return false; },
                    },
                    e);
}

bool shows_own_text(const SessionError& e) {
  namespace er = error;
  return std::visit(overloaded{
                        [](const er::Url&) { return false; },
                        [](const er::Room&) { return false; },
                        [](const er::Io&) { return false; },
                        [](const er::Ws&) { return false; },
                        [](const er::Json&) { return false; },
                        [](const er::Leg&) { return false; },
                        [](const er::Gst&) { return false; },
                        [](const er::Timeout&) { return false; },
                        [](const er::Server&) { return false; },
                        [](const er::WsClosed&) { return false; },
                        [](const er::ClosedBy&) { return false; },
                        [](const er::Kicked&) { return true; },
                        [](const er::Replaced&) { return true; },
                        [](const er::RoomShut&) { return true; },
                        [](const er::RoomClosed&) { return true; },
                    },
                    e);
}

}  // namespace zorvane::session

auto fmt::formatter<zorvane::session::SessionError>::format(const zorvane::session::SessionError& e,
                                                            format_context& ctx) const -> format_context::iterator {
  namespace er = zorvane::session::error;
  auto out = ctx.out();
  return std::visit(
      zorvane::overloaded{
          [&](const er::Url& v) { return fmt::format_to(out, "endereço inválido: {}", v); },
          [&](const er::Room& v) { return fmt::format_to(out, "sala inválida: {}", v.error); },
          [&](const er::Io& v) { return fmt::format_to(out, "conexão: {}", v.code.message()); },
          [&](const er::Ws& v) { return fmt::format_to(out, "websocket: {}", v.error.code.message()); },
          [&](const er::Json& v) { return fmt::format_to(out, "json: {}", v.error); },
          [&](const er::Leg& v) { return fmt::format_to(out, "mídia: {}", v.error); },
          [&](const er::Gst& v) { return fmt::format_to(out, "gstreamer: {}", v.text); },
          [&](const er::Timeout& v) { return fmt::format_to(out, "tempo esgotado: {}", v.step); },
          [&](const er::Server& v) { return fmt::format_to(out, "servidor: {}", v); },
          [&](const er::WsClosed&) { return fmt::format_to(out, "websocket fechado pelo servidor"); },
          [&](const er::ClosedBy& v) { return fmt::format_to(out, "websocket fechado pelo servidor ({})", v); },
          [&](const er::Kicked& v) {
            return fmt::format_to(out, "você foi removido da sala pela moderação: {}", v.reason);
          },
          [&](const er::Replaced& v) { return fmt::format_to(out, "{}", v.reason); },
          [&](const er::RoomShut&) { return fmt::format_to(out, "a sala foi fechada"); },
          [&](const er::RoomClosed&) { return fmt::format_to(out, "esta sala foi fechada ou o link expirou"); },
      },
      e);
}

auto fmt::formatter<zorvane::session::error::Url>::format(const zorvane::session::error::Url& e,
                                                          format_context& ctx) const -> format_context::iterator {
  if (e.resolves_to_nothing) return fmt::format_to(ctx.out(), "{} não resolve", e.address);
  return fmt::format_to(ctx.out(), "{}", e.address);
}

auto fmt::formatter<zorvane::session::error::Server>::format(const zorvane::session::error::Server& e,
                                                             format_context& ctx) const -> format_context::iterator {
  return fmt::format_to(ctx.out(), "{}: {}", zorvane::protocol::json_name(e.code), e.message);
}

auto fmt::formatter<zorvane::session::error::ClosedBy>::format(const zorvane::session::error::ClosedBy& e,
                                                               format_context& ctx) const -> format_context::iterator {
  if (!e.frame) return fmt::format_to(ctx.out(), "a conexão terminou sem quadro de fechamento");
  if (!e.frame->code) return fmt::format_to(ctx.out(), "quadro de fechamento sem código");
  return fmt::format_to(ctx.out(), "código {}, motivo {}", *e.frame->code, e.frame->reason);
}
