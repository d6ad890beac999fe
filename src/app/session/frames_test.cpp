#include "app/session/frames.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

namespace zorvane::session {
namespace {

struct EndCase {
  const char* name;
  WsItem item;
  std::string text;
};
class FramesThatEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(FramesThatEnd, GiveTheirError) {
  auto r = read_server_message(GetParam().item);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(fmt::format("{}", r.error()), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Session, FramesThatEnd,
    ::testing::Values(
        EndCase{"kicked", ws_item::Text{R"({"type":"kicked","reason":"spam","replaced":false})"},
                "você foi removido da sala pela moderação: spam"},
        EndCase{"replaced", ws_item::Text{R"({"type":"kicked","reason":"outra aba","replaced":true})"}, "outra aba"},
        EndCase{"room_shut", ws_item::Text{R"({"type":"kicked","reason":"sala fechada","replaced":false})"},
                "a sala foi fechada"},
        EndCase{"fatal_error", ws_item::Text{R"({"type":"error","code":"not_joined","message":"entre antes"})"},
                "servidor: not_joined: entre antes"},
        EndCase{"close_with_code", ws_item::Close{1001, "indo embora"},
                "websocket fechado pelo servidor (código 1001, motivo indo embora)"},
        EndCase{"close_without_code", ws_item::Close{std::nullopt, ""},
                "websocket fechado pelo servidor (quadro de fechamento sem código)"},
        EndCase{"end_of_stream", ws_item::End{},
                "websocket fechado pelo servidor (a conexão terminou sem quadro de fechamento)"},
        EndCase{"read_error", ws_item::Failed{WsError{boost::asio::error::connection_reset, {}}},
                "websocket: Connection reset by peer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Frames, UnreadableTextIsJsonWithTheReadersText) {
  auto r = read_server_message(ws_item::Text{"quadro inválido"});
  ASSERT_FALSE(r.has_value());
  auto expected = protocol::deserialize_server_message("quadro inválido");
  ASSERT_FALSE(expected.has_value());
  EXPECT_EQ(fmt::format("{}", r.error()), fmt::format("json: {}", expected.error()));
}

TEST(Frames, OtherErrorsAreMessagesAndControlFramesNothing) {
  auto r = read_server_message(ws_item::Text{R"({"type":"error","code":"room_closed","message":"x"})"});
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->has_value());
  EXPECT_TRUE(std::holds_alternative<protocol::server::Error>(**r));
  auto other = read_server_message(ws_item::Other{});
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->has_value());
}

}  // namespace
}  // namespace zorvane::session
