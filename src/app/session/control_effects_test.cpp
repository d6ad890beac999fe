// Remote control around the player lists: the viewer's control channel and its notices, the host's injector and
// cursor reader, the idle revocation, and the viewer's input on its way out, on the session's own context.
#include "app/session/control_effects.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <map>

#include "app/session/context.hpp"
#include "app/session/input_forwarding.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/test_log_capture.hpp"
#include "app/session/test_run.hpp"
#include "app/session/transmission.hpp"
#include "client/peer_sdp.hpp"
#include "client/test_peer.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;
namespace server = protocol::server;
namespace c = protocol::control;
constexpr SessionId kOwn = 7;
constexpr SessionId kBia = 5;
constexpr protocol::ControlPermissions kEverything{true, true, true};

using testing::LogCapture;

class ControlEffects : public ::testing::Test {
 public:
  ControlEffects() : ControlEffects(make_state_channel({})) {}

  void SetUp() override {
    gst_init(nullptr, nullptr);
    runtime::logger(kLogTarget)->set_level(spdlog::level::debug);
    ctx.joined_info = JoinedInfo{*protocol::is_valid_room_id("sala-1"), {}, kOwn};
    protocol::Member bia;
    bia.session = kBia;
    bia.name = "Bia";
    bia.client = protocol::ClientKind::App;
    add_member(ctx.room, bia);
    publish(ctx.state, ctx.room);
    ctx.options.cursor_readers = recording_cursor_readers(readers);
    ctx.options.gamepad_readers = recording_gamepad_readers(readers);
  }

  void handle(protocol::ServerMessage message) {
    auto result = run_to_end(handle_server_message(ctx, std::move(message)));
    EXPECT_TRUE(result.has_value());
  }

  std::vector<std::string> new_notices() {
    auto notices = rx.copy().notices;
    std::vector<std::string> out(notices.begin() + static_cast<std::ptrdiff_t>(seen_notices), notices.end());
    seen_notices = notices.size();
    return out;
  }

  static server::ControlState control(SessionId stream, std::vector<protocol::Player> players) {
    server::ControlState m;
    m.state.stream = stream;
    m.state.players = std::move(players);
    return m;
  }

  void watch_bia() { ctx.watch_legs.try_emplace(kBia, kBia, ctx.clock.now(), false); }

  // A transmission without media whose injector records what it is given.
  void go_live() {
    ctx.live.emplace();
    ctx.live->injector = std::make_unique<host_input::RecordingInjector>(injections);
  }

  // Outlives the context: the direct legs' sockets are made on it.
  boost::asio::io_context io;
  runtime::ManualClock clock;
  StateReceiver rx;
  SessionContext ctx;
  std::size_t seen_notices = 0;
  std::shared_ptr<ReaderLog> readers = std::make_shared<ReaderLog>();
  std::shared_ptr<host_input::InjectionLog> injections = std::make_shared<host_input::InjectionLog>();

 private:
  explicit ControlEffects(std::pair<StateSender, StateReceiver> channel)
      : rx(std::move(channel.second)),
        ctx(SessionOptions{&clock, {}}, std::move(channel.first), {}, runtime::bounded<SessionCommand>(1).second,
            runtime::bounded<InputBatch>(1).second, runtime::bounded<InputBatch>(1).first) {}
};

// ---- the viewer's side ----

struct RoleRow {
  const char* name;
  protocol::ControlPermissions permissions;
  bool asked;
  const char* notice;
  friend void PrintTo(const RoleRow& row, std::ostream* os) { *os << row.name; }
};

class ViewerRole : public ControlEffects, public ::testing::WithParamInterface<RoleRow> {};

TEST_P(ViewerRole, ANewRoleMakesTheControlChannelAndTellsTheViewerOnce) {
  const auto& row = GetParam();
  watch_bia();
  if (row.asked) add_control_ask(ctx.room, kBia, protocol::ControlKind::Control, clock.now());
  publish(ctx.state, ctx.room);
  (void)new_notices();
  handle(control(kBia, {{kOwn, row.permissions}}));
  EXPECT_EQ(new_notices(), std::vector<std::string>{row.notice});
  const auto& leg = ctx.watch_legs.at(kBia);
  ASSERT_TRUE(leg.control_channel.has_value());
  EXPECT_EQ(leg.control_channel->next_input_seq, 0U);
  EXPECT_TRUE(leg.control_channel->pending_inputs.empty());
  ASSERT_TRUE(leg.view.control.has_value());
  EXPECT_EQ(leg.view.control->keyboard, row.permissions.keyboard);
  EXPECT_EQ(leg.view.control->mouse, row.permissions.mouse);
  EXPECT_EQ(leg.view.control->gamepad, row.permissions.gamepad);
  EXPECT_EQ(leg.view.control->asked, row.asked);
  EXPECT_FALSE(leg.view.control->channels_open);
  EXPECT_EQ(readers->snapshot(), std::vector<std::string>{"gamepad 5 start"});
  auto views = rx.copy().member_views;
  ASSERT_EQ(views.size(), 1U);
  EXPECT_TRUE(views.front().control.has_value());

  // The same role again, or other permissions: no second channel, no notice.
  handle(control(kBia, {{kOwn, {true, false, true}}}));
  EXPECT_TRUE(new_notices().empty());
  EXPECT_TRUE(ctx.watch_legs.at(kBia).view.control->keyboard);
  EXPECT_FALSE(ctx.watch_legs.at(kBia).view.control->mouse);
  EXPECT_EQ(readers->snapshot().size(), 1U);

  ctx.watch_legs.at(kBia).view.cursor = CursorView{};
  handle(control(kBia, {}));
  EXPECT_EQ(new_notices(), std::vector<std::string>{"você não controla mais Bia (5)"});
  EXPECT_FALSE(ctx.watch_legs.at(kBia).control_channel.has_value());
  EXPECT_FALSE(ctx.watch_legs.at(kBia).view.control.has_value());
  EXPECT_FALSE(ctx.watch_legs.at(kBia).view.cursor.has_value());
  EXPECT_EQ(readers->snapshot(), (std::vector<std::string>{"gamepad 5 start", "gamepad 5 stop"}));
  EXPECT_FALSE(rx.copy().member_views.front().control.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Notices, ViewerRole,
    ::testing::Values(RoleRow{"asked_and_controls", {true, true, true}, true, "você controla Bia (5)"},
                      RoleRow{"given_unasked",
                              {true, true, false},
                              false,
                              "Bia (5) deu o controle da tela a você: clique no vídeo para assumir"},
                      RoleRow{"mouse_only_unasked",
                              {false, true, false},
                              false,
                              "Bia (5) deu o controle da tela a você: clique no vídeo para assumir"},
                      RoleRow{"plays", {false, false, true}, true, "você joga em Bia (5) (controle de jogo)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlEffects, AStreamNotWatchedOrAnotherPlayerTellsTheViewerNothing) {
  handle(control(kBia, {{kOwn, {true, true, true}}}));
  EXPECT_TRUE(new_notices().empty());
  watch_bia();
  handle(control(kBia, {{9, {true, true, true}}}));
  EXPECT_TRUE(new_notices().empty());
  EXPECT_FALSE(ctx.watch_legs.at(kBia).control_channel.has_value());
  EXPECT_TRUE(readers->snapshot().empty());
}

TEST_F(ControlEffects, EndingTheWatchStopsTheGamePadReader) {
  watch_bia();
  handle(control(kBia, {{kOwn, {false, false, true}}}));
  ctx.watch_legs.erase(kBia);
  EXPECT_EQ(readers->snapshot(), (std::vector<std::string>{"gamepad 5 start", "gamepad 5 stop"}));
}

TEST_F(ControlEffects, AWatchMadeAgainGetsItsControlChannelBackWithoutANotice) {
  watch_bia();
  handle(control(kBia, {{kOwn, {true, true, false}}}));
  (void)new_notices();
  // A retry replaces the leg; the server still lists this member.
  ctx.watch_legs.erase(kBia);
  watch_bia();
  restore_control_channel(ctx, kBia);
  const auto& leg = ctx.watch_legs.at(kBia);
  ASSERT_TRUE(leg.control_channel.has_value());
  EXPECT_EQ(leg.control_channel->next_input_seq, 0U);
  ASSERT_TRUE(leg.view.control.has_value());
  EXPECT_TRUE(leg.view.control->mouse);
  EXPECT_FALSE(leg.view.control->gamepad);
  EXPECT_TRUE(new_notices().empty());
  EXPECT_EQ(readers->snapshot(), (std::vector<std::string>{"gamepad 5 start", "gamepad 5 stop", "gamepad 5 start"}));
  // Not a player: nothing.
  handle(control(kBia, {}));
  ctx.watch_legs.erase(kBia);
  watch_bia();
  restore_control_channel(ctx, kBia);
  EXPECT_FALSE(ctx.watch_legs.at(kBia).control_channel.has_value());
}

// ---- the host's side ----

TEST_F(ControlEffects, TheInjectorFollowsTheGrantedPlayersAndTheCursorReaderTheController) {
  go_live();
  ctx.granted = {{kBia, kEverything}, {9, kEverything}};
  handle(control(kOwn, {{kBia, {true, true, false}}, {9, {false, false, true}}, {11, {true, true, true}}}));
  {
    std::lock_guard lock(injections->mutex);
    ASSERT_EQ(injections->permission_sets.size(), 1U);
    // 11 is listed by the server but was never granted here.
    const std::vector<host_input::ControllerEntry> expected{{kBia, {true, true, false}}, {9, {false, false, true}}};
    ASSERT_EQ(injections->permission_sets.back().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(injections->permission_sets.back()[i].session, expected[i].session);
      EXPECT_EQ(injections->permission_sets.back()[i].permissions, expected[i].permissions);
    }
  }
  EXPECT_EQ(readers->snapshot(), std::vector<std::string>{"cursor start"});
  EXPECT_EQ(ctx.live->last_control_input, clock.now());

  // Only a player is left: no controller, so no cursor; the injector keeps the player's pad.
  handle(control(kOwn, {{9, {false, false, true}}}));
  EXPECT_EQ(readers->snapshot(), (std::vector<std::string>{"cursor start", "cursor stop"}));
  EXPECT_EQ(ctx.live->last_control_input, std::nullopt);

  ctx.live->refusal_windows[9] = RefusalWindow{};
  handle(control(kOwn, {}));
  std::lock_guard lock(injections->mutex);
  EXPECT_EQ(injections->resets, 1U);
  EXPECT_TRUE(ctx.live->refusal_windows.empty());
}

TEST_F(ControlEffects, ARevokeCommandTakesThePermissionsAwayBeforeTheServerAnswers) {
  go_live();
  ctx.granted = {{kBia, kEverything}};
  handle(control(kOwn, {{kBia, {true, true, true}}}));
  auto result = run_to_end(handle_room_command(ctx, SessionCommand{command::RevokeControl{kBia, kOwn}}));
  (void)result;  // no connection here: the send fails
  std::lock_guard lock(injections->mutex);
  EXPECT_EQ(injections->resets, 1U);
}

// This host's consent is kind by kind: a narrowing takes effect at once, a widening only once the server lists it.
TEST_F(ControlEffects, ChangedPermissionsNarrowTheInjectorAtOnceAndWidenItWithTheServer) {
  go_live();
  ctx.granted = {{kBia, kEverything}};
  handle(control(kOwn, {{kBia, {true, true, true}}}));
  const auto installed = [&] {
    std::lock_guard lock(injections->mutex);
    return injections->permission_sets.back();
  };
  const auto only_bia = [](const std::vector<host_input::ControllerEntry>& set, protocol::ControlPermissions p) {
    return set.size() == 1 && set[0].session == kBia && set[0].permissions == p;
  };
  const auto command = [&](SessionCommand c) {
    (void)run_to_end(handle_room_command(ctx, std::move(c)));  // no connection here: the send fails
  };
  command(command::SetControlPermissions{kBia, {false, true, false}});
  EXPECT_TRUE(only_bia(installed(), {false, true, false}));
  handle(control(kOwn, {{kBia, {false, true, false}}}));
  command(command::GrantControl{kBia, {true, true, false}});
  EXPECT_TRUE(only_bia(installed(), {false, true, false})) << "not widened before the server lists it";
  handle(control(kOwn, {{kBia, {true, true, false}}}));
  EXPECT_TRUE(only_bia(installed(), {true, true, false}));
  // Narrowed to nothing in common: no controller is left, so the injector lets everything go.
  command(command::SetControlPermissions{kBia, {false, false, false}});
  EXPECT_EQ(injections->resets, 1U);
  // A grant to someone not listed yet leaves the injector alone.
  const auto sets = injections->permission_sets.size();
  command(command::GrantControl{9, kEverything});
  EXPECT_EQ(injections->permission_sets.size(), sets);
  EXPECT_EQ(injections->resets, 1U);
}

// A key_up on its way over a leg that closed never comes: losing the controller's leg releases what it holds,
// whichever way the leg went, and only the controller's.
struct LostLegRow {
  const char* name;
  std::map<SessionId, protocol::ControlPermissions> granted;
  void (*act)(ControlEffects&);
  std::uint64_t release_alls;
  friend void PrintTo(const LostLegRow& row, std::ostream* os) { *os << row.name; }
};

class LostLeg : public ControlEffects, public ::testing::WithParamInterface<LostLegRow> {};

constexpr SessionId kPadPlayer = 9;
constexpr std::uint64_t kBiaEpoch = 1;
constexpr std::uint64_t kPadEpoch = 2;

void close_by_server(ControlEffects& t, std::uint64_t epoch) {
  auto result = run_to_end(handle_server_message(t.ctx, server::P2pClose{kOwn, epoch}));
  EXPECT_TRUE(result.has_value());
}

TEST_P(LostLeg, ReleasesWhatTheControllerHolds) {
  go_live();
  ctx.live->viewer_legs.emplace_back(kBiaEpoch, kBia, client::testing::make_peer(io), clock.now());
  ctx.live->viewer_legs.emplace_back(kPadEpoch, kPadPlayer, client::testing::make_peer(io), clock.now());
  // The viewers' answers started the capture.
  ctx.live->pipeline_started = true;
  ctx.granted = GetParam().granted;
  handle(control(kOwn, {{kBia, {true, true, false}}, {kPadPlayer, {false, false, true}}}));
  ASSERT_EQ(injections->release_alls, 0U);
  GetParam().act(*this);
  std::lock_guard lock(injections->mutex);
  EXPECT_EQ(injections->release_alls, GetParam().release_alls);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LostLeg,
    ::testing::Values(LostLegRow{"controller_leg_closed_by_the_server",
                                 {{kBia, kEverything}, {kPadPlayer, kEverything}},
                                 [](ControlEffects& t) { close_by_server(t, kBiaEpoch); },
                                 1},
                      LostLegRow{"pad_player_leg_closed",
                                 {{kBia, kEverything}, {kPadPlayer, kEverything}},
                                 [](ControlEffects& t) { close_by_server(t, kPadEpoch); },
                                 0},
                      LostLegRow{"unknown_leg_closed",
                                 {{kBia, kEverything}, {kPadPlayer, kEverything}},
                                 [](ControlEffects& t) { close_by_server(t, 99); },
                                 0},
                      // Listed by the server but never granted here: its input was never injected.
                      LostLegRow{"leg_of_a_controller_not_granted_here",
                                 {{kPadPlayer, kEverything}},
                                 [](ControlEffects& t) { close_by_server(t, kBiaEpoch); },
                                 0},
                      LostLegRow{"every_leg_closed_while_no_one_watches",
                                 {{kBia, kEverything}, {kPadPlayer, kEverything}},
                                 [](ControlEffects& t) {
                                   server::Route route;
                                   route.stream = kOwn;
                                   route.epoch = 5;
                                   route.mode = protocol::RouteMode::Pending;
                                   // The loop's queues, on the context that outlives this step.
                                   t.ctx.datagrams =
                                       std::make_shared<DatagramQueue>(t.io.get_executor(), kDatagramQueueCapacity);
                                   t.ctx.candidate_results = std::make_shared<CandidateResults>(
                                       t.io.get_executor(), kCandidateResultsCapacity);
                                   auto result = run_to_end(handle_server_message(t.ctx, route));
                                   EXPECT_TRUE(result.has_value());
                                   EXPECT_TRUE(t.ctx.live->viewer_legs.empty());
                                 },
                                 1},
                      // No connection here, so `p2p_failed` cannot be sent; the leg is gone and released before.
                      LostLegRow{
                          "controller_route_failed",
                          {{kBia, kEverything}, {kPadPlayer, kEverything}},
                          [](ControlEffects& t) {
                            (void)run_to_end(report_direct_route_failures(t.ctx, {{kBiaEpoch, "conexão encerrada"}}));
                            EXPECT_EQ(t.ctx.live->viewer_legs.size(), 1U);
                          },
                          1},
                      LostLegRow{"both_routes_silent_released_once",
                                 {{kBia, kEverything}, {kPadPlayer, kEverything}},
                                 [](ControlEffects& t) {
                                   t.clock.advance(10s);
                                   (void)run_to_end(give_up_silent_direct_routes(t.ctx, t.clock.now()));
                                   EXPECT_TRUE(t.ctx.live->viewer_legs.empty());
                                 },
                                 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct IdleRow {
  std::chrono::seconds idle;
  const char* text;
};

TEST_F(ControlEffects, IdleTimesAreWrittenInSecondsBelowAMinuteAndInWholeMinutesFromThere) {
  for (const auto& row : {IdleRow{2s, "2 s"}, IdleRow{59s, "59 s"}, IdleRow{60s, "1 min"}, IdleRow{125s, "2 min"},
                          IdleRow{3600s, "60 min"}})
    EXPECT_EQ(idle_duration_text(row.idle), row.text) << row.idle.count();
}

TEST_F(ControlEffects, AnIdleControllerIsReleasedNamedAndRevoked) {
  go_live();
  ctx.granted = {{kBia, kEverything}};
  handle(control(kOwn, {{9, {false, false, true}}, {kBia, {false, true, false}}}));
  (void)new_notices();
  clock.advance(600s);
  auto revoked = run_to_end(revoke_idle_controller(ctx, 600s));
  // There is no connection here, so the revoke cannot be sent; everything before it happened.
  EXPECT_FALSE(revoked.has_value());
  EXPECT_EQ(new_notices(), std::vector<std::string>{"controle de Bia (5) revogado: 10 min sem entrada"});
  EXPECT_EQ(ctx.live->last_control_input, clock.now());
  EXPECT_FALSE(ctx.granted.contains(kBia));
  std::lock_guard lock(injections->mutex);
  EXPECT_EQ(injections->release_alls, 1U);
}

TEST_F(ControlEffects, AGamePadOnlyPlayerIsNeverRevokedForIdleness) {
  go_live();
  ctx.granted = {{kBia, kEverything}};
  handle(control(kOwn, {{kBia, {false, false, true}}}));
  (void)new_notices();
  auto revoked = run_to_end(revoke_idle_controller(ctx, 600s));
  EXPECT_TRUE(revoked.has_value());
  EXPECT_TRUE(new_notices().empty());
  EXPECT_TRUE(ctx.granted.contains(kBia));
  std::lock_guard lock(injections->mutex);
  EXPECT_EQ(injections->release_alls, 0U);
}

TEST_F(ControlEffects, WithoutATransmissionNothingIsRevoked) {
  ctx.granted = {{kBia, kEverything}};
  handle(control(kOwn, {{kBia, {true, true, true}}}));
  (void)new_notices();
  auto revoked = run_to_end(revoke_idle_controller(ctx, 600s));
  EXPECT_TRUE(revoked.has_value());
  EXPECT_TRUE(new_notices().empty());
}

// ---- the idle limit ----

TEST_F(ControlEffects, AnIdleLimitFixedByTheEnvironmentIgnoresThePreferenceWithADebugLine) {
  ctx.control_idle_limit = 2s;
  ctx.control_idle_fixed = true;
  publish_control_idle_limit(ctx.state, ctx.control_idle_limit);
  const auto version = rx.version();
  LogCapture log;
  apply_control_idle_limit(ctx, 300);
  EXPECT_TRUE(log.saw("limite de ociosidade ignorado: fixado pelo ambiente secs=300"));
  EXPECT_EQ(ctx.control_idle_limit, 2s);
  EXPECT_EQ(rx.copy().control_idle_limit, 2s);
  EXPECT_EQ(rx.version(), version);
}

TEST_F(ControlEffects, AnIdleLimitNotFixedFollowsThePreferenceAndIsPublished) {
  ctx.control_idle_limit = 600s;
  LogCapture log;
  apply_control_idle_limit(ctx, 300);
  EXPECT_FALSE(log.saw("limite de ociosidade ignorado"));
  EXPECT_EQ(ctx.control_idle_limit, 300s);
  EXPECT_EQ(rx.copy().control_idle_limit, 300s);
}

// ---- the viewer's input ----

TEST_F(ControlEffects, ABatchWithoutAWatchOrWithoutControlIsDroppedUnsaid) {
  LogCapture log;
  forward_input(ctx, InputBatch{{c::KeyDown{0, 30, false}}, kBia});
  watch_bia();
  forward_input(ctx, InputBatch{{c::KeyDown{0, 30, false}}, kBia});
  EXPECT_FALSE(log.saw("input"));
  EXPECT_FALSE(ctx.watch_legs.at(kBia).control_channel.has_value());
}

TEST_F(ControlEffects, InputOnAChannelNotOpenYetIsDroppedButTakesItsSequence) {
  watch_bia();
  handle(control(kBia, {{kOwn, {true, true, false}}}));
  auto& leg = ctx.watch_legs.at(kBia);
  leg.peer.emplace(client::testing::make_peer(io));
  ASSERT_TRUE(client::create_offer(*leg.peer, rtc::Direction::RecvOnly, false, {}));
  LogCapture log;
  forward_input(ctx, InputBatch{{c::KeyDown{0, 30, false}, c::MouseMove{0, 1, 1}, c::KeyUp{0, 30, false}}, kBia});
  EXPECT_TRUE(log.saw("control channel not ready; input dropped stream=5 msg=key_down"));
  EXPECT_TRUE(log.saw("msg=mouse_move"));
  EXPECT_EQ(leg.control_channel->next_input_seq, 3U);
  EXPECT_TRUE(leg.control_channel->pending_inputs.empty());
  EXPECT_EQ(leg.view.control->inputs_sent, 0U);
}

struct TrackRow {
  const char* name;
  protocol::ControlMessage message;
  std::uint32_t seq;
  bool tracked;
};

TEST_F(ControlEffects, PointerMotionAndPadsAreTrackedEveryEighthTheRestAlways) {
  const TrackRow rows[] = {
      {"mouse_move 16", c::MouseMove{}, 16, true},
      {"mouse_move 17", c::MouseMove{}, 17, false},
      {"mouse_abs 24", c::MouseAbs{}, 24, true},
      {"mouse_abs 25", c::MouseAbs{}, 25, false},
      {"gamepad 8", c::Gamepad{}, 8, true},
      {"gamepad 9", c::Gamepad{}, 9, false},
      {"key_down 17", c::KeyDown{}, 17, true},
      {"key_up 3", c::KeyUp{}, 3, true},
      {"button 5", c::Button{}, 5, true},
      {"wheel 7", c::Wheel{}, 7, true},
      {"release_all 9", c::ReleaseAll{}, 9, true},
      {"text 11", c::Text{0, "é"}, 11, true},
      {"switch_monitor 0", c::SwitchMonitor{}, 0, false},
  };
  for (const auto& row : rows) {
    ControlChannelState channel;
    auto record = track_sent_input(channel, kBia, row.message, row.seq, clock.now(), 1234);
    EXPECT_EQ(record.has_value(), row.tracked) << row.name;
    EXPECT_EQ(channel.pending_inputs.size(), row.tracked ? 1U : 0U) << row.name;
    if (!record) continue;
    EXPECT_EQ((*record)["kind"], "input_tx") << row.name;
    EXPECT_EQ((*record)["stream"], kBia);
    EXPECT_EQ((*record)["seq"], row.seq);
    EXPECT_EQ((*record)["t_sent_us"], 1234);
    EXPECT_EQ((*record)["msg"], c::kind_name(row.message.index()));
  }
}

TEST_F(ControlEffects, SixHundredUnansweredInputsKeepTheNewest512) {
  ControlChannelState channel;
  for (std::uint32_t seq = 0; seq < 600; ++seq)
    (void)track_sent_input(channel, kBia, c::KeyDown{}, seq, clock.now(), seq);
  ASSERT_EQ(channel.pending_inputs.size(), kPendingInputs);
  EXPECT_EQ(channel.pending_inputs.front().sequence, 88U);
  EXPECT_EQ(channel.pending_inputs.back().sequence, 599U);
}

TEST_F(ControlEffects, EveryInputKindCarriesItsSequenceAndPointerMotionTakesTheLossyChannel) {
  protocol::ControlMessage key = c::KeyDown{};
  set_control_message_seq(key, 41);
  EXPECT_EQ(std::get<c::KeyDown>(key).seq, 41U);
  protocol::ControlMessage text = c::Text{};
  set_control_message_seq(text, 42);
  EXPECT_EQ(std::get<c::Text>(text).seq, 42U);
  protocol::ControlMessage ping = c::Ping{5, 6};
  set_control_message_seq(ping, 43);
  EXPECT_EQ(std::get<c::Ping>(ping), (c::Ping{5, 6}));

  EXPECT_EQ(control_channel_for(c::MouseMove{}), client::ChannelSlot::ControlLossy);
  EXPECT_EQ(control_channel_for(c::MouseAbs{}), client::ChannelSlot::ControlLossy);
  EXPECT_EQ(control_channel_for(c::CursorPos{}), client::ChannelSlot::ControlLossy);
  EXPECT_EQ(control_channel_for(c::KeyDown{}), client::ChannelSlot::Control);
  EXPECT_EQ(control_channel_for(c::Gamepad{}), client::ChannelSlot::Control);
  EXPECT_EQ(control_channel_for(c::CursorShape{}), client::ChannelSlot::Control);
}

}  // namespace
}  // namespace zorvane::session
