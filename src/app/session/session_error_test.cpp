#include "app/session/session_error.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

namespace zorvane::session {
namespace {

struct TextCase {
  const char* name;
  SessionError error;
  std::string text;
};

class SessionErrorTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(SessionErrorTexts, ShowTheirPortugueseText) {
  EXPECT_EQ(fmt::format("{}", GetParam().error), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Session, SessionErrorTexts,
    ::testing::Values(
        TextCase{"url", error::Url{"x"}, "endereço inválido: x"},
        TextCase{"url_unresolved", error::Url{"h.invalid", true}, "endereço inválido: h.invalid não resolve"},
        TextCase{"room", error::Room{protocol::RoomIdError{}},
                 "sala inválida: room_id must be 1..=64 chars of [A-Za-z0-9_-]"},
        TextCase{"io", error::Io{boost::asio::error::connection_refused}, "conexão: Connection refused"},
        TextCase{"json", error::Json{protocol::JsonError{"expected value", 1, 1}}, "json: expected value"},
        TextCase{"leg", error::Leg{PeerError::engine({rtc::Error::Kind::Dtls, "dtls"})}, "mídia: rtc: dtls"},
        TextCase{"gst", error::Gst{"sem bus"}, "gstreamer: sem bus"},
        TextCase{"timeout", error::Timeout{kStepConnect}, "tempo esgotado: conectar ao servidor"},
        TextCase{"server", error::Server{protocol::ErrorCode::NotJoined, "x"}, "servidor: not_joined: x"},
        TextCase{"ws_closed", error::WsClosed{}, "websocket fechado pelo servidor"},
        TextCase{"closed_by", error::ClosedBy{CloseFrame{1000, "tchau"}},
                 "websocket fechado pelo servidor (código 1000, motivo tchau)"},
        TextCase{"closed_without_code", error::ClosedBy{CloseFrame{std::nullopt, "x"}},
                 "websocket fechado pelo servidor (quadro de fechamento sem código)"},
        TextCase{"closed_without_frame", error::ClosedBy{},
                 "websocket fechado pelo servidor (a conexão terminou sem quadro de fechamento)"},
        TextCase{"kicked", error::Kicked{"spam"}, "você foi removido da sala pela moderação: spam"},
        TextCase{"replaced", error::Replaced{"substituído"}, "substituído"},
        TextCase{"room_shut", error::RoomShut{}, "a sala foi fechada"},
        TextCase{"room_closed", error::RoomClosed{}, "esta sala foi fechada ou o link expirou"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReconnectCase {
  const char* name;
  SessionError error;
  bool reconnects;
};

class ReconnectDecision : public ::testing::TestWithParam<ReconnectCase> {};

TEST_P(ReconnectDecision, FollowsTheErrorKind) {
  EXPECT_EQ(worth_reconnecting(GetParam().error), GetParam().reconnects);
}

INSTANTIATE_TEST_SUITE_P(
    Session, ReconnectDecision,
    ::testing::Values(
        ReconnectCase{"io", error::Io{boost::asio::error::connection_refused}, true},
        ReconnectCase{"timeout", error::Timeout{kStepSilence}, true},
        ReconnectCase{"ws_closed", error::WsClosed{}, true}, ReconnectCase{"closed_by", error::ClosedBy{}, true},
        ReconnectCase{"ws_closed_connection", error::Ws{WsError{boost::beast::websocket::error::closed, {}}}, true},
        ReconnectCase{"ws_reset", error::Ws{WsError{boost::asio::error::connection_reset, {}}}, true},
        // The upgrade's answer never came, or came cut short: the listener closed the connection.
        ReconnectCase{"ws_upgrade_end_of_stream", error::Ws{WsError{boost::beast::http::error::end_of_stream, {}}},
                      true},
        ReconnectCase{"ws_upgrade_partial", error::Ws{WsError{boost::beast::http::error::partial_message, {}}}, true},
        ReconnectCase{"ws_tls_truncated", error::Ws{WsError{boost::asio::ssl::error::stream_truncated, {}}}, true},
        ReconnectCase{"ws_bad_http", error::Ws{WsError{boost::beast::http::error::bad_version, {}}}, false},
        ReconnectCase{"ws_http_503", error::Ws{WsError{boost::beast::websocket::error::upgrade_declined, 503}}, true},
        ReconnectCase{"ws_http_404", error::Ws{WsError{boost::beast::websocket::error::upgrade_declined, 404}}, false},
        ReconnectCase{"ws_protocol", error::Ws{WsError{boost::beast::websocket::error::bad_opcode, {}}}, false},
        ReconnectCase{"kicked", error::Kicked{"x"}, false}, ReconnectCase{"replaced", error::Replaced{"x"}, false},
        ReconnectCase{"room_shut", error::RoomShut{}, false}, ReconnectCase{"room_closed", error::RoomClosed{}, false},
        ReconnectCase{"json", error::Json{}, false},
        ReconnectCase{"server", error::Server{protocol::ErrorCode::SfuUnavailable, "x"}, false},
        ReconnectCase{"url", error::Url{"x"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionError, DebugFormNamesTheVariantAndItsValue) {
  EXPECT_EQ(debug_form(error::Timeout{kStepAnswer}), "Timeout(\"resposta do servidor\")");
  EXPECT_EQ(debug_form(error::RoomShut{}), "RoomShut");
  EXPECT_EQ(debug_form(error::Url{"h", true}), "Url(\"h não resolve\")");
  EXPECT_EQ(debug_form(error::Room{}), "Room(\"room_id must be 1..=64 chars of [A-Za-z0-9_-]\")");
  EXPECT_EQ(debug_form(error::Server{protocol::ErrorCode::NotJoined, "entre \"já\""}),
            "Server(\"not_joined: entre \\\"já\\\"\")");
  EXPECT_EQ(debug_form(error::ClosedBy{CloseFrame{1001, "fim"}}), "ClosedBy(\"código 1001, motivo fim\")");
  EXPECT_EQ(debug_form(error::Leg{PeerError::engine({rtc::Error::Kind::Dtls, "dtls"})}), "Leg(\"rtc: dtls\")");
}

}  // namespace
}  // namespace zorvane::session
