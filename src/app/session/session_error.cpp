#include "app/session/session_error.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "protocol/debug_text.hpp"

namespace zorvane::session {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string code_debug(const boost::system::error_code& code) {
  return fmt::format("{} ({}:{})", protocol::debug_quote(code.message()), code.category().name(), code.value());
}

bool is_io_error(const boost::system::error_code& code) {
  const auto& cat = code.category();
  return cat == boost::system::system_category() || cat == boost::system::generic_category() ||
         cat == boost::asio::error::get_misc_category() || cat == boost::asio::error::get_netdb_category() ||
         cat == boost::asio::error::get_addrinfo_category();
}

}  // namespace

std::string debug_form(const SessionError& e) {
  namespace er = error;
  return std::visit(
      Overloaded{
          [](const er::Url& v) { return fmt::format("Url({})", protocol::debug_quote(v.text)); },
          [](const er::Room& v) { return fmt::format("Room({})", protocol::debug_quote(v.text)); },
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
          [](const er::Server& v) { return fmt::format("Server({})", protocol::debug_quote(v.text)); },
          [](const er::WsClosed&) { return std::string("WsClosed"); },
          [](const er::ClosedBy& v) { return fmt::format("ClosedBy({})", protocol::debug_quote(v.text)); },
          [](const er::Kicked& v) { return fmt::format("Kicked({})", protocol::debug_quote(v.reason)); },
          [](const er::Replaced& v) { return fmt::format("Replaced({})", protocol::debug_quote(v.reason)); },
          [](const er::RoomShut&) { return std::string("RoomShut"); },
          [](const er::RoomClosed&) { return std::string("RoomClosed"); },
      },
      e);
}

bool worth_reconnecting(const SessionError& e) {
  if (std::holds_alternative<error::Io>(e) || std::holds_alternative<error::Timeout>(e) ||
      std::holds_alternative<error::WsClosed>(e) || std::holds_alternative<error::ClosedBy>(e))
    return true;
  const auto* ws = std::get_if<error::Ws>(&e);
  if (ws == nullptr) return false;
  const auto& code = ws->error.code;
  if (ws->error.http_status) return *ws->error.http_status >= 500 && *ws->error.http_status <= 599;
  if (code == boost::beast::websocket::error::closed) return true;
  if (code == boost::asio::error::connection_reset || code == boost::asio::error::eof ||
      code == boost::asio::error::not_connected || code == boost::asio::error::broken_pipe)
    return true;
  return is_io_error(code);
}

bool shows_own_text(const SessionError& e) {
  return std::holds_alternative<error::Kicked>(e) || std::holds_alternative<error::Replaced>(e) ||
         std::holds_alternative<error::RoomShut>(e) || std::holds_alternative<error::RoomClosed>(e);
}

std::string debug_form(const LegKind& kind) {
  return std::visit(Overloaded{
                        [](const leg::Publish&) { return std::string("Publish"); },
                        [](const leg::Direct& d) { return fmt::format("Direct({})", d.epoch); },
                        [](const leg::Watch& w) { return fmt::format("Watch({})", w.stream); },
                    },
                    kind);
}

}  // namespace zorvane::session

auto fmt::formatter<zorvane::session::SessionError>::format(const zorvane::session::SessionError& e,
                                                            format_context& ctx) const -> format_context::iterator {
  namespace er = zorvane::session::error;
  auto out = ctx.out();
  return std::visit(
      zorvane::session::Overloaded{
          [&](const er::Url& v) { return fmt::format_to(out, "endereço inválido: {}", v.text); },
          [&](const er::Room& v) { return fmt::format_to(out, "sala inválida: {}", v.text); },
          [&](const er::Io& v) { return fmt::format_to(out, "conexão: {}", v.code.message()); },
          [&](const er::Ws& v) { return fmt::format_to(out, "websocket: {}", v.error.code.message()); },
          [&](const er::Json& v) { return fmt::format_to(out, "json: {}", v.error); },
          [&](const er::Leg& v) { return fmt::format_to(out, "mídia: {}", v.error); },
          [&](const er::Gst& v) { return fmt::format_to(out, "gstreamer: {}", v.text); },
          [&](const er::Timeout& v) { return fmt::format_to(out, "tempo esgotado: {}", v.step); },
          [&](const er::Server& v) { return fmt::format_to(out, "servidor: {}", v.text); },
          [&](const er::WsClosed&) { return fmt::format_to(out, "websocket fechado pelo servidor"); },
          [&](const er::ClosedBy& v) { return fmt::format_to(out, "websocket fechado pelo servidor ({})", v.text); },
          [&](const er::Kicked& v) {
            return fmt::format_to(out, "você foi removido da sala pela moderação: {}", v.reason);
          },
          [&](const er::Replaced& v) { return fmt::format_to(out, "{}", v.reason); },
          [&](const er::RoomShut&) { return fmt::format_to(out, "a sala foi fechada"); },
          [&](const er::RoomClosed&) { return fmt::format_to(out, "esta sala foi fechada ou o link expirou"); },
      },
      e);
}
