// The room's rules as (state, message) → (state, effects): each row starts from a room, hands it one server message
// and compares the whole room afterwards and the notices (and, for a control state, what the host and viewer
// sides are told to do).
#include "app/session/room_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/session/member_texts.hpp"
#include "app/session/shared_state.hpp"
#include "base/overloaded.hpp"

namespace zorvane::session {
namespace {

namespace server = protocol::server;
using protocol::ControlKind;

constexpr SessionId kRoomStateOwn = 7;
constexpr SessionId kRoomStateBia = 5;
constexpr SessionId kCaio = 6;
constexpr MonoTime kAskedAt{std::chrono::seconds(40)};

using RoomMessage =
    std::variant<server::MemberJoined, server::MemberLeft, server::RoomUpdated, server::StreamStarted,
                 server::StreamStopped, server::StreamWatchers, server::ControlRequested, server::ControlState>;

protocol::Member member(SessionId id, std::string name) {
  protocol::Member m;
  m.session = id;
  m.name = std::move(name);
  return m;
}

// In the room as this member (7): Bia (5) transmits, Caio (6) watches her.
RoomState base() {
  RoomState r;
  r.own_session = kRoomStateOwn;
  r.own_name = "Ana";
  r.members = {member(kRoomStateBia, "Bia"), member(kCaio, "Caio"), member(kRoomStateOwn, "Ana")};
  r.streams = {kRoomStateBia};
  r.watchers = {{kRoomStateBia, {kCaio}}};
  return r;
}

RoomState with(RoomState r, const std::function<void(RoomState&)>& change) {
  change(r);
  return r;
}

server::ControlState control(SessionId stream, std::vector<protocol::Player> players) {
  server::ControlState m;
  m.state.stream = stream;
  m.state.grant = 1;
  m.state.players = std::move(players);
  return m;
}

RoomEffects step(RoomState& room, const RoomMessage& message) {
  const std::optional<SessionId> own = room.own_session;
  return std::visit(
      zorvane::overloaded{
          [&](const server::MemberJoined& m) { return on_member_joined(room, m); },
          [&](const server::MemberLeft& m) { return on_member_left(room, m); },
          [&](const server::RoomUpdated& m) { return on_room_updated(room, m); },
          [&](const server::StreamStarted& m) { return on_stream_started(room, m, layer_heights_desc(m.layers)); },
          [&](const server::StreamStopped& m) { return on_stream_stopped(room, m); },
          [&](const server::StreamWatchers& m) { return on_stream_watchers(room, m, own); },
          [&](const server::ControlRequested& m) { return on_control_requested(room, m); },
          [&](const server::ControlState& m) { return on_control_state(room, m, own); },
      },
      message);
}

struct Row {
  const char* name;
  RoomState before;
  RoomMessage message;
  RoomState after;
  std::vector<std::string> notices;
  std::optional<ControlChange> control;
};

class RoomRules : public ::testing::TestWithParam<Row> {};

TEST_P(RoomRules, OneMessageGivesTheRoomAndTheEffectsOfTheRow) {
  const Row& row = GetParam();
  RoomState room = row.before;
  const RoomEffects effects = step(room, row.message);
  EXPECT_EQ(room, row.after);
  EXPECT_EQ(effects.notices, row.notices);
  EXPECT_EQ(effects.control, row.control);
}

std::vector<Row> rows() {
  const auto two_layers = std::vector<protocol::Layer>{{"h", 1920, 1080, 0}, {"l", 1280, 720, 0}};
  return {
      {"a_newcomer_is_listed_in_session_order",
       base(),
       server::MemberJoined{.session = 3, .name = "Duda"},
       with(base(), [](RoomState& r) { r.members.insert(r.members.begin(), member(3, "Duda")); }),
       {"Duda (3) entrou"},
       std::nullopt},
      {"joining_again_replaces_the_entry",
       base(),
       server::MemberJoined{.session = kRoomStateBia, .name = "Bia 2"},
       with(base(), [](RoomState& r) { r.members[0].name = "Bia 2"; }),
       {"Bia 2 (5) entrou"},
       std::nullopt},
      {"a_host_who_leaves_takes_its_watchers_entry_and_stays_a_stream",
       with(base(),
            [](RoomState& r) {
              r.control_requests = {{kCaio, ControlKind::Play}};
            }),
       server::MemberLeft{kRoomStateBia},
       with(base(),
            [](RoomState& r) {
              r.members.erase(r.members.begin());
              r.watchers.clear();
              r.control_requests = {{kCaio, ControlKind::Play}};
            }),
       {"Bia (5) saiu"},
       std::nullopt},
      {"a_member_who_leaves_takes_its_request",
       with(base(),
            [](RoomState& r) {
              r.control_requests = {{kCaio, ControlKind::Play}};
            }),
       server::MemberLeft{kCaio},
       with(base(), [](RoomState& r) { r.members.erase(r.members.begin() + 1); }),
       {"Caio (6) saiu"},
       std::nullopt},
      {"an_unknown_member_leaving_is_named_by_id",
       base(),
       server::MemberLeft{9},
       base(),
       {"membro 9 saiu"},
       std::nullopt},
      {"the_media_server_goes",
       base(),
       server::RoomUpdated{{false, true}},
       with(base(), [](RoomState& r) { r.room_sfu = false; }),
       {"esta sala está sem servidor de mídia: só conexão direta"},
       std::nullopt},
      {"the_media_server_comes_back",
       with(base(),
            [](RoomState& r) {
              r.room_sfu = false;
              r.room_whip = false;
            }),
       server::RoomUpdated{{true, false}},
       with(base(), [](RoomState& r) { r.room_whip = false; }),
       {"esta sala voltou a ter servidor de mídia"},
       std::nullopt},
      {"a_stream_starts_under_the_rosters_name_with_its_layers",
       base(),
       server::StreamStarted{.stream = kCaio, .layers = two_layers},
       with(base(),
            [](RoomState& r) {
              r.streams = {kRoomStateBia, kCaio};
            }),
       {"Caio começou a transmitir (1080/720), sinal não informado"},
       std::nullopt},
      {"a_stream_announced_twice_is_listed_once",
       base(),
       server::StreamStarted{.stream = kRoomStateBia},
       base(),
       {"Bia começou a transmitir, sinal não informado"},
       std::nullopt},
      {"an_unlisted_host_is_named_by_id",
       base(),
       server::StreamStarted{.stream = 9},
       with(base(),
            [](RoomState& r) {
              r.streams = {kRoomStateBia, 9};
            }),
       {"membro 9 começou a transmitir, sinal não informado"},
       std::nullopt},
      {"a_stopped_stream_takes_its_watchers_and_players",
       with(base(),
            [](RoomState& r) {
              r.control_players = {{{{kCaio, true, true, false}}, kRoomStateBia}};
            }),
       server::StreamStopped{kRoomStateBia},
       with(base(),
            [](RoomState& r) {
              r.streams.clear();
              r.watchers.clear();
            }),
       {"membro 5 parou de transmitir"},
       std::nullopt},
      {"watchers_of_the_own_stream_are_counted",
       base(),
       server::StreamWatchers{kRoomStateOwn, {kCaio, kRoomStateBia}},
       with(base(),
            [](RoomState& r) {
              r.watchers.push_back({kRoomStateOwn, {kCaio, kRoomStateBia}});
            }),
       {"2 assistindo a minha transmissão"},
       std::nullopt},
      {"watchers_of_another_stream_say_nothing_and_stay_sorted",
       with(base(),
            [](RoomState& r) {
              r.watchers = {{kRoomStateOwn, {kRoomStateBia}}};
            }),
       server::StreamWatchers{kRoomStateBia, {kCaio}},
       with(base(),
            [](RoomState& r) {
              r.watchers = {{kRoomStateBia, {kCaio}}, {kRoomStateOwn, {kRoomStateBia}}};
            }),
       {},
       std::nullopt},
      {"no_watchers_removes_the_entry",
       base(),
       server::StreamWatchers{kRoomStateBia, {}},
       with(base(), [](RoomState& r) { r.watchers.clear(); }),
       {},
       std::nullopt},
      {"a_request_for_control_is_listed",
       base(),
       server::ControlRequested{kRoomStateBia, ControlKind::Control},
       with(base(),
            [](RoomState& r) {
              r.control_requests = {{kRoomStateBia, ControlKind::Control}};
            }),
       {"Bia (5) pede para controlar a sua tela"},
       std::nullopt},
      {"a_repeated_request_changes_its_kind",
       with(base(),
            [](RoomState& r) {
              r.control_requests = {{kRoomStateBia, ControlKind::Control}, {kCaio, ControlKind::Control}};
            }),
       server::ControlRequested{kRoomStateBia, ControlKind::Play},
       with(base(),
            [](RoomState& r) {
              r.control_requests = {{kRoomStateBia, ControlKind::Play}, {kCaio, ControlKind::Control}};
            }),
       {"Bia (5) pede para jogar (controle de jogo) na sua tela"},
       std::nullopt},
      {"a_player_on_the_own_screen_answers_its_request_and_the_host_hears_it",
       with(base(),
            [](RoomState& r) {
              r.control_requests = {{kRoomStateBia, ControlKind::Control}, {kCaio, ControlKind::Play}};
            }),
       control(kRoomStateOwn, {{kRoomStateBia, {true, true, false}}}),
       with(base(),
            [](RoomState& r) {
              r.control_requests = {{kCaio, ControlKind::Play}};
              r.control_players = {{{{kRoomStateBia, true, true, false}}, kRoomStateOwn}};
            }),
       {"Bia (5) controla a sua tela"},
       ControlChange{{}, std::nullopt, kRoomStateBia, std::nullopt, false}},
      {"the_last_player_leaving_the_own_screen",
       with(base(),
            [](RoomState& r) {
              r.control_players = {{{{kRoomStateBia, false, false, true}}, kRoomStateOwn}};
            }),
       control(kRoomStateOwn, {}),
       base(),
       {"Bia (5) não joga mais na sua tela", "ninguém controla a sua tela"},
       ControlChange{{{kRoomStateBia, false, false, true}}, std::nullopt, std::nullopt, std::nullopt, false}},
      {"the_own_role_on_another_stream_answers_the_own_ask",
       with(base(),
            [](RoomState& r) {
              r.control_asks = {{kAskedAt, kRoomStateBia, ControlKind::Control}, {kAskedAt, kCaio, ControlKind::Play}};
              r.control_players = {{{{kCaio, false, false, true}}, kRoomStateBia}};
            }),
       control(kRoomStateBia, {{kRoomStateOwn, {true, false, false}}}),
       with(base(),
            [](RoomState& r) {
              r.control_asks = {{kAskedAt, kCaio, ControlKind::Play}};
              r.control_players = {{{{kRoomStateOwn, true, false, false}}, kRoomStateBia}};
            }),
       {},
       ControlChange{{{kCaio, false, false, true}},
                     std::nullopt,
                     kRoomStateOwn,
                     PlayerEntry{kRoomStateOwn, true, false, false},
                     true}},
      {"players_without_the_own_member_leave_its_ask",
       with(base(),
            [](RoomState& r) {
              r.control_asks = {{kAskedAt, kRoomStateBia, ControlKind::Control}};
            }),
       control(kRoomStateBia, {{kCaio, {false, false, true}}}),
       with(base(),
            [](RoomState& r) {
              r.control_asks = {{kAskedAt, kRoomStateBia, ControlKind::Control}};
              r.control_players = {{{{kCaio, false, false, true}}, kRoomStateBia}};
            }),
       {},
       ControlChange{{}, std::nullopt, std::nullopt, std::nullopt, true}},
      {"players_stay_sorted_by_stream",
       with(base(),
            [](RoomState& r) {
              r.control_players = {{{{kRoomStateBia, true, true, true}}, kRoomStateOwn}};
            }),
       control(kCaio, {{kRoomStateBia, {false, false, true}}}),
       with(base(),
            [](RoomState& r) {
              r.control_players = {{{{kRoomStateBia, false, false, true}}, kCaio},
                                   {{{kRoomStateBia, true, true, true}}, kRoomStateOwn}};
            }),
       {},
       ControlChange{}},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, RoomRules, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the changes that do not come from a room message ----

TEST(RoomState, JoinedFillsTheRoomAndStartsWithoutRequestsOrAsks) {
  RoomState room = with(base(), [](RoomState& r) {
    r.control_requests = {{kRoomStateBia, ControlKind::Play}};
    r.control_asks = {{kAskedAt, kRoomStateBia, ControlKind::Control}};
    r.live_audio_muted = true;
  });
  server::Joined j{.room_id = *protocol::is_valid_room_id("sala")};
  j.session_id = 8;
  j.name = "Eva";
  j.streams = {3};
  j.members = {member(9, "z"), member(3, "h")};
  j.watchers = {protocol::StreamWatchers{9, {3}}, protocol::StreamWatchers{3, {9}}, protocol::StreamWatchers{4, {}}};
  protocol::ControlState empty{.stream = 9};
  protocol::ControlState played{.stream = 3};
  played.players = {protocol::Player{9, {false, true, false}}};
  j.controllers = {empty, played};
  j.media_report = true;
  j.supervisor = true;
  j.reception_updates = true;
  apply_joined(room, j);

  RoomState expected;
  expected.own_session = 8;
  expected.own_name = "Eva";
  expected.members = {member(3, "h"), member(9, "z")};
  expected.streams = {3};
  expected.watchers = {{3, {9}}, {9, {3}}};
  expected.control_players = {{{{9, false, true, false}}, 3}};
  expected.media_report = true;
  expected.supervisor = true;
  expected.reception_updates = true;
  // The sound's mute belongs to the transmission, which a join does not end.
  expected.live_audio_muted = true;
  EXPECT_EQ(room, expected);

  j.direct_only = true;
  apply_joined(room, j);
  EXPECT_FALSE(room.room_sfu);
  EXPECT_FALSE(room.room_whip);
  EXPECT_FALSE(room.room_updates);
  j.capabilities = protocol::RoomCapabilities{true, false};
  apply_joined(room, j);
  EXPECT_TRUE(room.room_sfu);
  EXPECT_FALSE(room.room_whip);
  EXPECT_TRUE(room.room_updates);
}

TEST(RoomState, ALostConnectionKeepsTheRosterTheAsksAndTheFeatures) {
  RoomState room = with(base(), [](RoomState& r) {
    r.control_requests = {{kRoomStateBia, ControlKind::Play}};
    r.control_asks = {{kAskedAt, kRoomStateBia, ControlKind::Control}};
    r.control_players = {{{{kRoomStateOwn, true, true, false}}, kRoomStateBia}};
    r.supervisor = true;
  });
  clear_presence(room);
  RoomState expected = base();
  expected.own_session.reset();
  expected.streams.clear();
  expected.watchers.clear();
  expected.control_asks = {{kAskedAt, kRoomStateBia, ControlKind::Control}};
  expected.supervisor = true;
  EXPECT_EQ(room, expected);
}

TEST(RoomState, TheOwnTransmissionEndingTakesItsWatchersAndItsMute) {
  RoomState room = with(base(), [](RoomState& r) {
    r.watchers.push_back({kRoomStateOwn, {kRoomStateBia}});
    r.live_audio_muted = true;
  });
  end_own_transmission(room, kRoomStateOwn);
  EXPECT_EQ(room, base());
  room.watchers.push_back({kRoomStateOwn, {kRoomStateBia}});
  end_own_transmission(room, std::nullopt);
  EXPECT_EQ(room.watchers.size(), 2U) << "without the own session nothing is known to be its stream";
}

TEST(RoomState, AnAskReplacesTheEarlierOneForItsStream) {
  RoomState room;
  add_control_ask(room, kRoomStateBia, ControlKind::Control, MonoTime{std::chrono::seconds(1)});
  add_control_ask(room, kCaio, ControlKind::Control, MonoTime{std::chrono::seconds(1)});
  add_control_ask(room, kRoomStateBia, ControlKind::Play, MonoTime{std::chrono::seconds(2)});
  ASSERT_EQ(room.control_asks.size(), 2U);
  EXPECT_EQ(room.control_asks[0].stream, kCaio);
  EXPECT_EQ(room.control_asks[1].asked_at, MonoTime{std::chrono::seconds(2)});
  EXPECT_EQ(room.control_asks[1].kind, ControlKind::Play);
  EXPECT_TRUE(asked_for_control(room, kRoomStateBia));
  room.control_asks.push_back({std::nullopt, 9, ControlKind::Control});
  EXPECT_FALSE(asked_for_control(room, 9)) << "an ask never sent waits for nothing";
}

TEST(RoomState, QueriesReadTheRoster) {
  const RoomState room = with(base(), [](RoomState& r) {
    r.control_players = {{{{kCaio, false, false, true}}, kRoomStateBia},
                         {{{kRoomStateBia, true, false, false}}, kRoomStateOwn}};
  });
  EXPECT_EQ(member_label(room, kRoomStateBia), "Bia (5)");
  EXPECT_EQ(member_label(room, 9), "membro 9");
  EXPECT_EQ(member_name(room, kCaio), "Caio");
  EXPECT_EQ(member_name(room, 9), "membro 9");
  EXPECT_EQ(player_entry(room, kRoomStateOwn, kRoomStateBia), (PlayerEntry{kRoomStateBia, true, false, false}));
  EXPECT_EQ(player_entry(room, kRoomStateBia, kRoomStateBia), std::nullopt);
  EXPECT_TRUE(has_players(room, kRoomStateBia));
  EXPECT_FALSE(has_players(room, kCaio));
  EXPECT_TRUE(is_streaming(room, kRoomStateBia));
  EXPECT_FALSE(is_streaming(room, kRoomStateOwn));
}

// The snapshot shows the room as it stands and nothing else of it.
TEST(RoomState, TheSnapshotTakesEveryRoomField) {
  RoomState room = with(base(), [](RoomState& r) {
    r.control_requests = {{kRoomStateBia, ControlKind::Play}};
    r.control_asks = {{kAskedAt, kRoomStateBia, ControlKind::Control}};
    r.control_players = {{{{kRoomStateOwn, true, true, false}}, kRoomStateBia}};
    r.room_sfu = false;
    r.room_whip = false;
    r.live_updates = r.reception_updates = r.remote_control = r.direct_mesh = r.direct_layers = true;
    r.media_report = r.room_updates = r.guest = r.supervisor = r.live_audio_muted = true;
  });
  SharedSessionState s;
  s.notices = {"fica"};
  s.phase = SessionPhase::Live;
  write_room(s, room);
  EXPECT_EQ(s.own_session, kRoomStateOwn);
  EXPECT_EQ(s.own_name, "Ana");
  EXPECT_EQ(s.members, room.members);
  EXPECT_EQ(s.streams, room.streams);
  EXPECT_EQ(s.watchers, room.watchers);
  EXPECT_EQ(s.control_requests, room.control_requests);
  ASSERT_EQ(s.control_asks.size(), 1U);
  EXPECT_EQ(s.control_asks[0].stream, kRoomStateBia);
  EXPECT_EQ(s.control_players, room.control_players);
  EXPECT_FALSE(s.room_sfu);
  EXPECT_FALSE(s.room_whip);
  EXPECT_TRUE(s.live_updates && s.reception_updates && s.remote_control && s.direct_mesh && s.direct_layers);
  EXPECT_TRUE(s.media_report && s.room_updates && s.guest && s.supervisor && s.live_audio_muted);
  EXPECT_EQ(s.notices.size(), 1U);
  EXPECT_EQ(s.phase, SessionPhase::Live);
}

}  // namespace
}  // namespace zorvane::session
