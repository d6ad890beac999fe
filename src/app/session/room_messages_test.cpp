// The remote-control and token messages as the room loop hands them to the handler, on the session's own context.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app/runtime/logging.hpp"
#include "app/session/context.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/test_log_capture.hpp"
#include "app/session/watching.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;
namespace server = protocol::server;
constexpr SessionId kRoomMessagesOwn = 7;
constexpr SessionId kRoomMessagesBia = 5;

using testing::LogCapture;

class RoomMessages : public ::testing::Test {
 protected:
  RoomMessages() : RoomMessages(make_state_channel({})) {}

  void SetUp() override {
    ctx.base_url = "ws://127.0.0.1:8787";
    ctx.joined_info = JoinedInfo{*protocol::is_valid_room_id("sala-1"), {}, kRoomMessagesOwn};
    protocol::Member bia;
    bia.session = kRoomMessagesBia;
    bia.name = "Bia";
    bia.client = protocol::ClientKind::App;
    bia.device_tag = "ab12";
    add_member(ctx.room, bia);
    publish(ctx.state, ctx.room);
  }

  void handle(protocol::ServerMessage message) {
    boost::asio::io_context io;
    std::optional<std::expected<void, SessionError>> result;
    boost::asio::co_spawn(io, handle_server_message(ctx, std::move(message)),
                          [&](std::exception_ptr e, std::expected<void, SessionError> r) {
                            EXPECT_FALSE(e);
                            result = std::move(r);
                          });
    io.run();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
  }

  // The notices posted since the last call.
  std::vector<std::string> new_notices() {
    auto notices = rx.copy().notices;
    std::vector<std::string> out(notices.begin() + static_cast<std::ptrdiff_t>(seen_notices), notices.end());
    seen_notices = notices.size();
    return out;
  }

  static server::ControlState control(SessionId stream, std::vector<protocol::Player> players,
                                      std::optional<SessionId> controller = std::nullopt) {
    server::ControlState m;
    m.state.stream = stream;
    m.state.controller = controller;
    m.state.grant = 1;
    m.state.players = std::move(players);
    return m;
  }

  runtime::ManualClock clock;
  StateReceiver rx;
  SessionContext ctx;
  std::size_t seen_notices = 0;

 private:
  explicit RoomMessages(std::pair<StateSender, StateReceiver> channel)
      : rx(std::move(channel.second)),
        ctx(SessionOptions{&clock, {}}, std::move(channel.first), {}, runtime::bounded<SessionCommand>(1).second,
            runtime::bounded<InputBatch>(1).second, runtime::bounded<InputBatch>(1).first) {}
};

TEST_F(RoomMessages, ARequestForControlIsListedAndAnnounced) {
  handle(server::ControlRequested{kRoomMessagesBia, protocol::ControlKind::Play});
  handle(server::ControlRequested{8, protocol::ControlKind::Control});
  EXPECT_EQ(new_notices(), (std::vector<std::string>{"Bia (5) pede para jogar (controle de jogo) na sua tela",
                                                     "membro 8 pede para controlar a sua tela"}));
  EXPECT_EQ(rx.copy().control_requests,
            (std::vector<ControlRequestEntry>{{kRoomMessagesBia, protocol::ControlKind::Play},
                                              {8, protocol::ControlKind::Control}}));
}

TEST_F(RoomMessages, TheHostHearsWhoControlsItsScreenOnlyWhenSomethingChanged) {
  handle(server::ControlRequested{kRoomMessagesBia, protocol::ControlKind::Control});
  (void)new_notices();
  // The short form: no player list, the controller with the state's permissions.
  handle(control(kRoomMessagesOwn, {}, kRoomMessagesBia));
  EXPECT_EQ(new_notices(), std::vector<std::string>{"Bia (5) controla a sua tela"});
  auto s = rx.copy();
  EXPECT_TRUE(s.control_requests.empty());
  ASSERT_EQ(s.control_players.size(), 1U);
  EXPECT_EQ(s.control_players[0], (StreamPlayers{{{kRoomMessagesBia, true, true, true}}, kRoomMessagesOwn}));

  handle(control(kRoomMessagesOwn, {{kRoomMessagesBia, {true, true, true}}}));
  EXPECT_TRUE(new_notices().empty());

  handle(control(kRoomMessagesOwn, {{kRoomMessagesBia, {false, false, true}}}));
  EXPECT_EQ(new_notices(), std::vector<std::string>{"Bia (5) pode usar: joystick"});

  handle(control(kRoomMessagesOwn, {}));
  EXPECT_EQ(new_notices(),
            (std::vector<std::string>{"Bia (5) não joga mais na sua tela", "ninguém controla a sua tela"}));
  EXPECT_TRUE(rx.copy().control_players.empty());
}

TEST_F(RoomMessages, AnotherStreamsControlStateChangesTheListsButTellsNothing) {
  add_control_ask(ctx.room, 9, protocol::ControlKind::Play, clock.now());
  publish(ctx.state, ctx.room);
  (void)new_notices();
  handle(control(9, {{kRoomMessagesOwn, {false, false, true}}, {kRoomMessagesBia, {true, true, false}}}));
  auto s = rx.copy();
  EXPECT_TRUE(new_notices().empty());
  EXPECT_TRUE(s.control_asks.empty());
  ASSERT_EQ(s.control_players.size(), 1U);
  EXPECT_EQ(s.control_players[0].stream, 9U);
}

TEST_F(RoomMessages, TheOwnTransmissionStartsTheIdleClockForANewController) {
  ctx.live.emplace();
  handle(control(kRoomMessagesOwn, {{kRoomMessagesBia, {true, true, true}}}));
  EXPECT_EQ(ctx.live->last_control_input, clock.now());
  const auto first = clock.now();
  clock.advance(30s);
  handle(control(kRoomMessagesOwn, {{kRoomMessagesBia, {true, false, false}}}));
  EXPECT_EQ(ctx.live->last_control_input, first);
  handle(control(kRoomMessagesOwn, {{kRoomMessagesBia, {false, false, true}}}));
  EXPECT_EQ(ctx.live->last_control_input, std::nullopt);
}

TEST_F(RoomMessages, ControlUnsupportedTwelveSecondsAfterTheRequestBlamesTheOtherPersonsVersion) {
  LogCapture log;
  add_control_ask(ctx.room, 9, protocol::ControlKind::Control, clock.now());
  publish(ctx.state, ctx.room);
  clock.advance(12s);
  handle(server::Error{protocol::ErrorCode::ControlUnsupported, "sem controle"});
  EXPECT_EQ(new_notices(),
            std::vector<std::string>{"não foi possível permitir o controle: a versão do app dessa pessoa não tem "
                                     "controle remoto; peça para ela atualizar"});
  EXPECT_EQ(rx.copy().control_asks.size(), 1U);
  EXPECT_TRUE(log.saw("controle recusado: o outro lado não tem controle remoto message=\"sem controle\" asked=false"));
}

TEST_F(RoomMessages, ControlUnsupportedRightAfterTheRequestBlamesTheHostsVersion) {
  LogCapture log;
  add_control_ask(ctx.room, 9, protocol::ControlKind::Control, clock.now());
  publish(ctx.state, ctx.room);
  clock.advance(9s);
  handle(server::Error{protocol::ErrorCode::ControlUnsupported, "x"});
  EXPECT_EQ(new_notices(), std::vector<std::string>{"não foi possível pedir o controle: o host usa uma versão sem "
                                                    "controle remoto; peça para ele atualizar"});
  EXPECT_TRUE(rx.copy().control_asks.empty());
  EXPECT_TRUE(log.saw("asked=true"));
}

TEST_F(RoomMessages, AWhipTokenIsKeptWithItsEndpointAndExpiry) {
  handle(server::WhipToken{"w1", 600});
  auto s = rx.copy();
  ASSERT_TRUE(s.whip_token.has_value());
  EXPECT_EQ(s.whip_token->endpoint, "http://127.0.0.1:8787/whip");
  EXPECT_EQ(s.whip_token->token, "w1");
  EXPECT_EQ(s.whip_token->expires_at, clock.now() + 600s);
  EXPECT_EQ(new_notices(), std::vector<std::string>{"token WHIP gerado: vale por 10 min até o primeiro uso"});
}

TEST_F(RoomMessages, AShareTokenBecomesTheLinkOfTheMemberItWasAskedFor) {
  ctx.share_token_for = kRoomMessagesBia;
  handle(server::ShareToken{"s1.x y"});
  auto s = rx.copy();
  EXPECT_EQ(s.share_token, "http://127.0.0.1:8787/?room=sala-1&token=s1.x+y&obs=1&watch=ab12.app");
  EXPECT_EQ(s.share_token_serial, 1U);
  EXPECT_EQ(ctx.share_token_for, std::nullopt);
  EXPECT_TRUE(new_notices().empty());

  // The request was taken: a second token has nobody to go to and keeps the old link.
  handle(server::ShareToken{"s1.z"});
  s = rx.copy();
  EXPECT_EQ(s.share_token, "http://127.0.0.1:8787/?room=sala-1&token=s1.x+y&obs=1&watch=ab12.app");
  EXPECT_EQ(new_notices(), std::vector<std::string>{"erro: a transmissão saiu antes do link do OBS ficar pronto"});
}

TEST_F(RoomMessages, AShareTokenForAMemberWhoLeftIsAnError) {
  ctx.share_token_for = kRoomMessagesBia;
  remove_member(ctx.room, kRoomMessagesBia);
  publish(ctx.state, ctx.room);
  (void)new_notices();
  handle(server::ShareToken{std::nullopt});
  EXPECT_EQ(rx.copy().share_token, std::nullopt);
  EXPECT_EQ(new_notices(), std::vector<std::string>{"erro: a transmissão saiu antes do link do OBS ficar pronto"});
}

// A watch leg of Bia's stream under attempt 2, without a peer (a direct route waits for the host's offer).
void add_watch(SessionContext& ctx, std::optional<std::uint64_t> attempt) {
  gst_init(nullptr, nullptr);
  // The drop lines are DEBUG.
  runtime::logger(kLogTarget)->set_level(spdlog::level::debug);
  auto [it, inserted] = ctx.watch_legs.try_emplace(kRoomMessagesBia, kRoomMessagesBia, ctx.clock.now(), false);
  it->second.watch_attempt = attempt;
}

server::Route p2p_route(std::optional<std::uint64_t> attempt, std::uint64_t epoch) {
  return server::Route{attempt, kRoomMessagesBia, epoch, protocol::RouteMode::P2p, kRoomMessagesBia, {}};
}

TEST_F(RoomMessages, ARouteOfAnotherWatchAttemptIsDropped) {
  add_watch(ctx, 2);
  LogCapture log;
  handle(p2p_route(1, 5));
  EXPECT_FALSE(ctx.watch_legs.at(kRoomMessagesBia).route_epoch.has_value());
  EXPECT_FALSE(ctx.watch_legs.at(kRoomMessagesBia).direct_route.has_value());
  EXPECT_TRUE(log.saw("rota de outra tentativa"));
  EXPECT_TRUE(new_notices().empty());

  handle(p2p_route(2, 6));
  EXPECT_EQ(ctx.watch_legs.at(kRoomMessagesBia).route_epoch, std::optional<std::uint64_t>(6));
  ASSERT_TRUE(ctx.watch_legs.at(kRoomMessagesBia).direct_route.has_value());
  EXPECT_EQ(ctx.watch_legs.at(kRoomMessagesBia).direct_route->epoch, 6U);
  EXPECT_EQ(rx.copy().member_views.front().route_kind, std::optional<std::string_view>("p2p"));
  EXPECT_EQ(new_notices(), std::vector<std::string>{"conexão direta (p2p, época 6) com Bia (5): esperando a oferta"});
}

TEST_F(RoomMessages, ASecondDirectRouteChangesNothing) {
  add_watch(ctx, std::nullopt);
  handle(p2p_route(std::nullopt, 6));
  (void)new_notices();
  LogCapture log;
  handle(p2p_route(std::nullopt, 7));
  EXPECT_EQ(ctx.watch_legs.at(kRoomMessagesBia).route_epoch, std::optional<std::uint64_t>(6));
  EXPECT_TRUE(log.saw("rota p2p repetida"));
  EXPECT_TRUE(new_notices().empty());
}

TEST_F(RoomMessages, AnOfferOfAnotherEpochIsDropped) {
  add_watch(ctx, std::nullopt);
  handle(p2p_route(std::nullopt, 6));
  (void)new_notices();
  LogCapture log;
  handle(server::P2pOffer{kRoomMessagesBia, 9, "v=0\r\n"});
  EXPECT_TRUE(log.saw("p2p_offer fora da rota"));
  EXPECT_TRUE(new_notices().empty());
}

// The waiting tile of a host who left is no longer controlled: no control link, no host pointer to draw.
TEST_F(RoomMessages, AControlledHostWhoLeavesLeavesAWaitingTileWithoutControl) {
  add_watch(ctx, std::nullopt);
  auto& leg = ctx.watch_legs.at(kRoomMessagesBia);
  leg.member_identity = std::pair{std::string("ab12.app|Bia"), std::string("Bia")};
  leg.view.control.emplace();
  leg.view.control->keyboard = true;
  leg.view.control->mouse = true;
  leg.view.cursor.emplace();
  leg.view.cursor->flags = 3;
  leg.view.cursor->shape = std::make_shared<CursorShape>();
  remove_member(ctx.room, kRoomMessagesBia);
  publish(ctx.state, ctx.room);
  handle(server::StreamStopped{kRoomMessagesBia});
  const auto views = rx.copy().member_views;
  ASSERT_EQ(views.size(), 1U);
  EXPECT_EQ(views.front().state, PlaybackState(playback::Waiting{"Bia"}));
  EXPECT_FALSE(views.front().control.has_value());
  EXPECT_FALSE(views.front().cursor.has_value());
}

TEST_F(RoomMessages, AHostWhoLeavesParksTheWatchAndComesBackUnderANewId) {
  add_watch(ctx, std::nullopt);
  ctx.watch_legs.at(kRoomMessagesBia).member_identity = std::pair{std::string("ab12.app|Bia"), std::string("Bia")};
  ctx.watch_legs.at(kRoomMessagesBia).view.volume = 0.4F;
  remove_member(ctx.room, kRoomMessagesBia);
  publish(ctx.state, ctx.room);
  (void)new_notices();
  handle(server::StreamStopped{kRoomMessagesBia});
  EXPECT_TRUE(ctx.watch_legs.empty());
  ASSERT_EQ(ctx.parked.size(), 1U);
  EXPECT_EQ(rx.copy().member_views.front().state, PlaybackState(playback::Waiting{"Bia"}));
  const auto notices = new_notices();
  EXPECT_NE(std::find(notices.begin(), notices.end(), "Bia saiu da sala: o bloco espera 150 s por ele"), notices.end());

  clock.advance(150s);
  ctx.state.modify([](SharedSessionState&) {});
  // Expiry after 150 s.
  expire_parked_watches(ctx, clock.now());
  EXPECT_TRUE(ctx.parked.empty());
  EXPECT_EQ(new_notices(), std::vector<std::string>{"Bia não voltou: parou de assistir"});
  EXPECT_TRUE(rx.copy().member_views.empty());
}

}  // namespace
}  // namespace zorvane::session
