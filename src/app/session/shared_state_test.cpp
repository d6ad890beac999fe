#include "app/session/shared_state.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "app/session/state_writers.hpp"

namespace zorvane::session {
namespace {

protocol::Member shared_member(SessionId id, std::string name) {
  protocol::Member m;
  m.session = id;
  m.name = std::move(name);
  return m;
}

TEST(StateChannel, FreshReceiverSeesNoChangeAndOneWriteMakesVersionTwo) {
  int repaints = 0;
  auto [tx, rx] = make_state_channel([&] { ++repaints; });
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(rx.version(), 0U);
  push_notice(tx, "olá");
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.version(), 2U);
  EXPECT_EQ(repaints, 1);
  auto copy = rx.copy();
  EXPECT_FALSE(rx.has_changed());
  ASSERT_EQ(copy.notices.size(), 1U);
}

TEST(StateChannel, DroppingTheSenderClosesWithTheLowBitAndKeepsTheValue) {
  auto [tx, rx] = make_state_channel({});
  std::optional<StateSender> sender(std::move(tx));
  push_notice(*sender, "última");
  sender.reset();
  EXPECT_TRUE(rx.is_closed());
  EXPECT_EQ(rx.version(), 3U);
  EXPECT_TRUE(rx.wait_changed(std::chrono::milliseconds(1)));
  EXPECT_EQ(rx.copy().notices.back(), "última");
}

TEST(Notices, TwentyOneInARowKeepTheLastTwenty) {
  auto [tx, rx] = make_state_channel({});
  for (int i = 1; i <= 21; ++i)
    push_notice(tx, fmt::format("aviso {}", i));
  auto s = rx.copy();
  ASSERT_EQ(s.notices.size(), 20U);
  EXPECT_EQ(s.notices.front(), "aviso 2");
  EXPECT_EQ(s.notices.back(), "aviso 21");
  EXPECT_EQ(rx.version(), 42U);
}

TEST(Notices, SurviveTheResetOfAFirstConnection) {
  auto [tx, rx] = make_state_channel({});
  RoomState room;
  push_notice(tx, "antes");
  add_stream(room, 9);
  publish(tx, room);
  room = RoomState{};
  reset_state(tx, room);
  auto s = rx.copy();
  EXPECT_EQ(s.notices.size(), 1U);
  EXPECT_TRUE(s.streams.empty());
  EXPECT_EQ(s.phase, SessionPhase::Connecting);
}

TEST(Members, JoiningAgainReplacesTheEntryAndKeepsTheOrder) {
  auto [tx, rx] = make_state_channel({});
  RoomState room;
  add_member(room, shared_member(30, "c"));
  publish(tx, room);
  add_member(room, shared_member(10, "a"));
  publish(tx, room);
  add_member(room, shared_member(20, "b"));
  publish(tx, room);
  add_member(room, shared_member(10, "a2"));
  publish(tx, room);
  auto s = rx.copy();
  ASSERT_EQ(s.members.size(), 3U);
  EXPECT_EQ(s.members[0].session, 10U);
  EXPECT_EQ(s.members[0].name, "a2");
  EXPECT_EQ(s.members[1].session, 20U);
  EXPECT_EQ(s.members[2].session, 30U);
}

TEST(Members, LeavingRemovesItsWatchersAndRequests) {
  auto [tx, rx] = make_state_channel({});
  RoomState room;
  add_member(room, shared_member(5, "e"));
  publish(tx, room);
  set_watchers(room, 5, {1, 2});
  publish(tx, room);
  room.control_requests.push_back({5, protocol::ControlKind::Play});
  remove_member(room, 5);
  publish(tx, room);
  auto s = rx.copy();
  EXPECT_TRUE(s.members.empty());
  EXPECT_TRUE(s.watchers.empty());
  EXPECT_TRUE(s.control_requests.empty());
}

TEST(Watchers, AnEmptyListRemovesTheEntryAndOthersStaySorted) {
  auto [tx, rx] = make_state_channel({});
  RoomState room;
  set_watchers(room, 9, {1});
  publish(tx, room);
  set_watchers(room, 3, {2});
  publish(tx, room);
  EXPECT_EQ(rx.copy().watchers.front().stream, 3U);
  set_watchers(room, 9, {});
  publish(tx, room);
  auto s = rx.copy();
  ASSERT_EQ(s.watchers.size(), 1U);
  EXPECT_EQ(s.watchers[0].stream, 3U);
}

TEST(Joined, FillsTheRoomFieldsAndCapabilitiesFollowDirectOnlyWhenAbsent) {
  auto [tx, rx] = make_state_channel({});
  RoomState room;
  protocol::server::Joined j{.room_id = *protocol::is_valid_room_id("sala")};
  j.session_id = 7;
  j.name = "Ana";
  j.streams = {3};
  j.members = {shared_member(9, "z"), shared_member(3, "h")};
  j.watchers = {protocol::StreamWatchers{3, {7}}};
  j.direct_only = true;
  j.media_report = true;
  j.supervisor = true;
  protocol::ControlState control{.stream = 3};
  control.players = {protocol::Player{9, {true, false, true}}};
  j.controllers = {control};
  tx.modify([](SharedSessionState& s) { s.reconnect = ReconnectView{"x", {}, 2, false}; });
  apply_joined(room, j);
  publish_joined(tx, room);
  auto s = rx.copy();
  EXPECT_EQ(s.own_session, 7U);
  EXPECT_EQ(s.own_name, "Ana");
  EXPECT_EQ(s.streams, std::vector<SessionId>{3});
  EXPECT_EQ(s.members.front().session, 3U);
  ASSERT_EQ(s.watchers.size(), 1U);
  ASSERT_EQ(s.control_players.size(), 1U);
  EXPECT_EQ(s.control_players[0].players[0], (PlayerEntry{9, true, false, true}));
  EXPECT_FALSE(s.room_sfu);
  EXPECT_FALSE(s.room_whip);
  EXPECT_FALSE(s.room_updates);
  EXPECT_TRUE(s.media_report);
  EXPECT_TRUE(s.supervisor);
  EXPECT_FALSE(s.reconnect.has_value());
  EXPECT_EQ(s.phase, SessionPhase::InRoom);

  j.capabilities = protocol::RoomCapabilities{true, false};
  apply_joined(room, j);
  publish_joined(tx, room);
  s = rx.copy();
  EXPECT_TRUE(s.room_sfu);
  EXPECT_FALSE(s.room_whip);
  EXPECT_TRUE(s.room_updates);
}

TEST(ControlPlayersState, KeptSortedByStreamAndAnEmptyListRemovesTheEntry) {
  auto [tx, rx] = make_state_channel({});
  RoomState room;
  set_control_players(room, 9, {{4, true, true, true}}, std::nullopt);
  publish(tx, room);
  set_control_players(room, 3, {{5, false, false, true}}, std::nullopt);
  publish(tx, room);
  set_control_players(room, 6, {{5, true, false, false}}, std::nullopt);
  publish(tx, room);
  set_control_players(room, 9, {{8, true, true, false}}, std::nullopt);
  publish(tx, room);
  auto s = rx.copy();
  ASSERT_EQ(s.control_players.size(), 3U);
  EXPECT_EQ(s.control_players[0].stream, 3U);
  EXPECT_EQ(s.control_players[1].stream, 6U);
  EXPECT_EQ(s.control_players[2], (StreamPlayers{{{8, true, true, false}}, 9}));
  set_control_players(room, 6, {}, std::nullopt);
  publish(tx, room);
  s = rx.copy();
  ASSERT_EQ(s.control_players.size(), 2U);
  EXPECT_EQ(s.control_players[0].stream, 3U);
  EXPECT_EQ(s.control_players[1].stream, 9U);
}

TEST(ControlPlayersState, PlayersAnswerTheirRequestsAndTheOwnAskForThatStream) {
  auto [tx, rx] = make_state_channel({});
  RoomState room;
  const MonoTime at{std::chrono::seconds(5)};
  add_control_request(room, 4, protocol::ControlKind::Control);
  publish(tx, room);
  add_control_request(room, 5, protocol::ControlKind::Play);
  publish(tx, room);
  add_control_ask(room, 3, protocol::ControlKind::Control, at);
  publish(tx, room);
  add_control_ask(room, 9, protocol::ControlKind::Play, at);
  publish(tx, room);
  // A player list without this member (7) answers nobody's ask of its own.
  set_control_players(room, 3, {{4, true, true, true}}, 7);
  publish(tx, room);
  auto s = rx.copy();
  EXPECT_EQ(s.control_requests, (std::vector<ControlRequestEntry>{{5, protocol::ControlKind::Play}}));
  EXPECT_EQ(s.control_asks.size(), 2U);
  set_control_players(room, 3, {{4, true, true, true}, {7, false, false, true}}, 7);
  publish(tx, room);
  s = rx.copy();
  ASSERT_EQ(s.control_asks.size(), 1U);
  EXPECT_EQ(s.control_asks[0].stream, 9U);
  room.control_asks.clear();
  publish(tx, room);
  EXPECT_TRUE(rx.copy().control_asks.empty());
}

TEST(ControlRequestsState, ARepeatedRequestChangesItsKind) {
  auto [tx, rx] = make_state_channel({});
  RoomState room;
  add_control_request(room, 4, protocol::ControlKind::Control);
  publish(tx, room);
  add_control_request(room, 6, protocol::ControlKind::Control);
  publish(tx, room);
  add_control_request(room, 4, protocol::ControlKind::Play);
  publish(tx, room);
  EXPECT_EQ(rx.copy().control_requests,
            (std::vector<ControlRequestEntry>{{4, protocol::ControlKind::Play}, {6, protocol::ControlKind::Control}}));
}

TEST(ControlAsksState, ANewRequestForAStreamReplacesTheOldOne) {
  auto [tx, rx] = make_state_channel({});
  RoomState room;
  add_control_ask(room, 3, protocol::ControlKind::Control, MonoTime{std::chrono::seconds(1)});
  publish(tx, room);
  add_control_ask(room, 3, protocol::ControlKind::Play, MonoTime{std::chrono::seconds(2)});
  publish(tx, room);
  auto s = rx.copy();
  ASSERT_EQ(s.control_asks.size(), 1U);
  EXPECT_EQ(s.control_asks[0].asked_at, MonoTime{std::chrono::seconds(2)});
  EXPECT_EQ(s.control_asks[0].kind, protocol::ControlKind::Play);
}

TEST(TokensState, ShareSerialCountsLinksAndWhipTokenExpiresAfterItsSeconds) {
  auto [tx, rx] = make_state_channel({});
  state_share_link(tx, "a");
  EXPECT_EQ(rx.copy().share_token_serial, 1U);
  state_share_link(tx, "b");
  auto s = rx.copy();
  EXPECT_EQ(s.share_token, "b");
  EXPECT_EQ(s.share_token_serial, 2U);

  const MonoTime now{std::chrono::hours(1)};
  state_whip_token(tx, "http://h/whip", "t1", 600, now);
  state_whip_token(tx, "http://h/whip", "t2", 59, now);
  s = rx.copy();
  ASSERT_TRUE(s.whip_token.has_value());
  EXPECT_EQ(s.whip_token->token, "t2");
  EXPECT_EQ(s.whip_token->expires_at, now + std::chrono::seconds(59));
  state_whip_token(tx, "http://h/whip", "t3", std::numeric_limits<std::uint64_t>::max(), now);
  EXPECT_GT(rx.copy().whip_token->expires_at, now + std::chrono::hours(24 * 365));
}

TEST(Transmitting, EveryMemberStandsInExactlyOneGroup) {
  SharedSessionState s;
  s.own_session = 1;
  s.streams = {2};
  auto own = shared_member(1, "eu");
  auto host = shared_member(2, "host");
  auto other = shared_member(3, "outro");
  s.phase = SessionPhase::InRoom;
  EXPECT_FALSE(ui::room::member_is_transmitting(s, own));
  EXPECT_TRUE(ui::room::member_is_transmitting(s, host));
  EXPECT_TRUE(ui::room::member_is_not_transmitting(s, other));
  s.phase = SessionPhase::Live;
  EXPECT_TRUE(ui::room::member_is_transmitting(s, own));
  EXPECT_FALSE(ui::room::member_is_not_transmitting(s, own));
}

}  // namespace
}  // namespace zorvane::session
