#include "app/session/periodic_stats.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/session/member_texts.hpp"
#include "app/session/state_channel.hpp"
#include "app/session/test_log_capture.hpp"
#include "client/test_peer.hpp"

namespace zorvane::session {
namespace {

using protocol::LegRoute;

TEST(MediaReport, LegsThatCarriedNothingAreLeftOut) {
  const std::vector<LegTraffic> legs{
      {.stream = 7, .epoch = 2, .peer = 7, .route = LegRoute::Direct, .sent = 0, .received = 0},
      {.stream = 7, .epoch = 3, .peer = 7, .route = LegRoute::RelayRemote, .sent = 0, .received = 900},
      {.stream = 4, .epoch = 1, .peer = 9, .route = LegRoute::Direct, .sent = 120, .received = 0},
      {.stream = 4, .epoch = 5, .peer = 11, .route = LegRoute::RelayBoth, .sent = 0, .received = 0},
  };
  EXPECT_EQ(media_report_legs(legs), (std::vector<protocol::MediaReportLeg>{{7, 3, 7, LegRoute::RelayRemote, 0, 900},
                                                                            {4, 1, 9, LegRoute::Direct, 120, 0}}));
  EXPECT_TRUE(media_report_legs({}).empty());
}

TEST(MediaReport, ListsAtMostSixtyFourLegsInWalkOrder) {
  std::vector<LegTraffic> legs;
  // A silent leg at the front does not use up a place.
  legs.push_back({.stream = 1, .epoch = 1, .peer = 1});
  for (std::uint64_t i = 0; i < 70; ++i)
    legs.push_back({.stream = 4, .epoch = i, .peer = 100 + i, .sent = 10 + i, .received = 1});
  const auto report = media_report_legs(legs);
  ASSERT_EQ(report.size(), kMediaReportMaxLegs);
  EXPECT_EQ(report.front().epoch, 0u);
  EXPECT_EQ(report.back().epoch, 63u);
}

}  // namespace
}  // namespace zorvane::session

namespace zorvane::session {
namespace {

// The route a leg reports: the peer's own path, except "direct" without asking it while only the no-relay test
// switch is on.
TEST(MediaReport, TheNoRelaySwitchReportsADirectRouteUnlessRelayOnlyIsOnToo) {
  boost::asio::io_context io;
  auto peer = client::testing::make_peer(io);
  peer.relayed_locally = true;
  SessionSwitches none;
  SessionSwitches no_relay;
  no_relay.test_p2p_no_relay = true;
  SessionSwitches both = no_relay;
  both.test_p2p_relay = true;
  EXPECT_EQ(report_route(peer, relay_policy(false, none)), LegRoute::RelayLocal);
  EXPECT_EQ(report_route(peer, relay_policy(false, no_relay)), LegRoute::Direct);
  EXPECT_EQ(report_route(peer, relay_policy(false, both)), LegRoute::RelayLocal);
  // A supervisor's leg is relay only whatever the switches say, and reports what the peer does.
  EXPECT_EQ(report_route(peer, relay_policy(true, no_relay)), LegRoute::RelayLocal);
}

}  // namespace
}  // namespace zorvane::session

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;

// ---- the host's window statistics ----

struct SaturationRow {
  const char* name;
  double window_secs = 1.0;
  std::uint64_t frames = 30;
  std::uint64_t drops = 0;
  std::uint64_t bitrate_bps = 0;
  std::optional<float> host_p50_ms{};
  double send_wait_secs = 0;
  std::optional<float> loss_pct{};
  std::optional<float> rtt_ms{};
  std::uint64_t keyframe_requests = 0;
  std::uint32_t target_fps = 30;
  std::function<void(const protocol::HostWindowStats&)> check;
  friend void PrintTo(const SaturationRow& row, std::ostream* os) { *os << row.name; }
};

class HostWindowSaturation : public ::testing::TestWithParam<SaturationRow> {};

// Counts stop at 65535; optional values round half away from zero and stop at 65534, since 65535 means absent.
TEST_P(HostWindowSaturation, FitsTheWire) {
  const auto& r = GetParam();
  r.check(host_window_stats(r.window_secs, r.target_fps, r.frames, r.drops, r.bitrate_bps, r.host_p50_ms, r.host_p50_ms,
                            r.host_p50_ms, r.send_wait_secs, r.loss_pct, r.rtt_ms, r.keyframe_requests));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostWindowSaturation,
    ::testing::Values(
        SaturationRow{
            .name = "a_70_s_window", .window_secs = 70, .check = [](const auto& h) { EXPECT_EQ(h.window_ms, 65535); }},
        SaturationRow{.name = "a_window_rounds_to_whole_ms",
                      .window_secs = 1.0004,
                      .check = [](const auto& h) { EXPECT_EQ(h.window_ms, 1000); }},
        SaturationRow{.name = "100000_drops",
                      .drops = 100'000,
                      .check = [](const auto& h) { EXPECT_EQ(h.dropped_packets, 65535); }},
        SaturationRow{.name = "70000_frames_and_requests",
                      .frames = 70'000,
                      .keyframe_requests = 70'000,
                      .target_fps = 70'000,
                      .check =
                          [](const auto& h) {
                            EXPECT_EQ(h.sent, 65535);
                            EXPECT_EQ(h.keyframe_requests, 65535);
                            EXPECT_EQ(h.target_fps, 65535);
                          }},
        SaturationRow{.name = "a_median_of_6553_5_ms",
                      .host_p50_ms = 6553.5F,
                      .check =
                          [](const auto& h) {
                            EXPECT_EQ(h.host_p50, std::optional<std::uint16_t>(65534));
                            EXPECT_EQ(h.encode_p50, std::optional<std::uint16_t>(65534));
                            EXPECT_EQ(h.host_p95, std::optional<std::uint16_t>(65534));
                          }},
        SaturationRow{.name = "a_median_of_a_minute",
                      .host_p50_ms = 60'000.0F,
                      .check = [](const auto& h) { EXPECT_EQ(h.host_p50, std::optional<std::uint16_t>(65534)); }},
        SaturationRow{.name = "half_a_tenth_rounds_up",
                      .host_p50_ms = 0.25F,
                      .check = [](const auto& h) { EXPECT_EQ(h.host_p50, std::optional<std::uint16_t>(3)); }},
        SaturationRow{.name = "no_median_is_absent",
                      .check =
                          [](const auto& h) {
                            EXPECT_FALSE(h.host_p50.has_value());
                            EXPECT_FALSE(h.uplink_loss.has_value());
                            EXPECT_FALSE(h.uplink_rtt.has_value());
                            EXPECT_FALSE(h.captured.has_value());
                            EXPECT_FALSE(h.skipped.has_value());
                            EXPECT_EQ(h.send_wait, std::optional<std::uint16_t>(0)) << "always sent";
                          }},
        SaturationRow{.name = "a_send_wait_of_7_s",
                      .send_wait_secs = 7,
                      .check = [](const auto& h) { EXPECT_EQ(h.send_wait, std::optional<std::uint16_t>(65534)); }},
        SaturationRow{.name = "uplink_loss_and_round_trip",
                      .loss_pct = 1.25F,
                      .rtt_ms = 12.34F,
                      .check =
                          [](const auto& h) {
                            EXPECT_EQ(h.uplink_loss, std::optional<std::uint16_t>(125));
                            EXPECT_EQ(h.uplink_rtt, std::optional<std::uint16_t>(123));
                          }},
        SaturationRow{.name = "a_huge_uplink_loss_stops_below_absent",
                      .loss_pct = 900.0F,
                      .check = [](const auto& h) { EXPECT_EQ(h.uplink_loss, std::optional<std::uint16_t>(65534)); }},
        SaturationRow{.name = "a_bit_rate_beyond_u32",
                      .bitrate_bps = 5'000'000'000'000'000ULL,
                      .check = [](const auto& h) { EXPECT_EQ(h.bitrate_kbps, 4'294'967'295U); }},
        SaturationRow{.name = "a_bit_rate_in_whole_kbps",
                      .bitrate_bps = 2'499'999,
                      .check = [](const auto& h) { EXPECT_EQ(h.bitrate_kbps, 2499U); }}),
    [](const auto& info) { return std::string(info.param.name); });

// What the window step takes: whether somebody plays on the own stream, the keyframe requests so far and the last
// send statistics with their instant.
UplinkFacts window_state(bool player, std::uint64_t keyframes, std::optional<MonoTime> stats_at) {
  UplinkFacts facts;
  facts.players = player;
  facts.keyframe_requests = keyframes;
  LayerSendStats stats;
  stats.loss_pct = 1.5F;
  stats.rtt_ms = 40.0F;
  facts.send_stats = stats;
  facts.send_stats_at = stats_at;
  return facts;
}

// The first `host_stats` after a player arrives counts only its own window's drops and keyframe requests; a
// counter that went back counts from zero.
TEST(HostWindowStats, CountTheirOwnWindowFromAPlayersArrival) {
  const MonoTime now{std::chrono::hours{2}};
  SendStatsWindow window;
  WindowFigures figures;
  figures.elapsed_secs = 1.0;
  struct Step {
    bool player;
    std::uint64_t drops_now;
    std::uint64_t keyframes_now;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> sent;  // (drops, keyframe requests)
  };
  const std::vector<Step> steps{{false, 500, 7, std::nullopt},     {false, 900, 12, std::nullopt},
                                {true, 930, 15, std::pair{30, 3}}, {true, 930, 15, std::pair{0, 0}},
                                {true, 4, 2, std::pair{4, 2}},     {false, 10, 3, std::nullopt},
                                {true, 11, 3, std::pair{1, 0}}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    figures.local_drops = steps[i].drops_now;
    const auto state = window_state(steps[i].player, steps[i].keyframes_now, now);
    const auto stats = window_host_stats(window, figures, state, now);
    ASSERT_EQ(stats.has_value(), steps[i].sent.has_value()) << "window " << i;
    if (stats) {
      EXPECT_EQ(stats->dropped_packets, steps[i].sent->first) << "window " << i;
      EXPECT_EQ(stats->keyframe_requests, steps[i].sent->second) << "window " << i;
    }
    EXPECT_EQ(window.prev_local_drops, steps[i].drops_now);
    EXPECT_EQ(window.prev_keyframe_requests, steps[i].keyframes_now);
  }
}

// Send statistics count for the uplink while younger than 5 s.
TEST(HostWindowStats, SendStatisticsFiveSecondsOldAreLeftOut) {
  const MonoTime now{std::chrono::hours{2}};
  SendStatsWindow window;
  const WindowFigures figures{};
  auto uplink = [&](std::optional<MonoTime> at) {
    auto stats = window_host_stats(window, figures, window_state(true, 0, at), now);
    EXPECT_TRUE(stats.has_value());
    return std::pair{stats->uplink_loss, stats->uplink_rtt};
  };
  using U = std::optional<std::uint16_t>;
  EXPECT_EQ(uplink(now), std::pair(U(150), U(400)));
  EXPECT_EQ(uplink(now - 4999ms), std::pair(U(150), U(400)));
  EXPECT_EQ(uplink(now - 5s), std::pair(U(), U()));
  EXPECT_EQ(uplink(std::nullopt), std::pair(U(), U()));
}

TEST(SendWait, WarnsFrom200Milliseconds) {
  EXPECT_TRUE(send_wait_is_late(200ms));
  EXPECT_TRUE(send_wait_is_late(2s));
  EXPECT_FALSE(send_wait_is_late(199'999'999ns));
  EXPECT_FALSE(send_wait_is_late(rtc::Duration{}));
}

// ---- the whole step on virtual time ----

class PeriodicStats : public ::testing::Test {
 protected:
  PeriodicStats() : PeriodicStats(make_state_channel({})) {}

  void SetUp() override { runtime::logger(kLogTarget)->set_level(spdlog::level::debug); }
  void TearDown() override { runtime::logger(kLogTarget)->set_level(spdlog::level::info); }

  // A transmission of `layers` layers started now, with no media and no legs.
  LiveTransmission& go_live(std::size_t layers, bool control_mode) {
    auto& live = ctx.live.emplace();
    live.control_mode = control_mode;
    live.capture.started = clock.now();
    live.stats.window_start = clock.now();
    for (std::size_t i = 0; i < layers; ++i)
      live.capture.keyframes.push_back(std::make_shared<capture::KeyframeMark>());
    if (layers >= 2) live.rids = {"h", "l"};
    ctx.state.modify([](SharedSessionState& s) { s.live.emplace(); });
    return live;
  }
  std::size_t windows() { return rx.copy().send_history.size(); }

  runtime::ManualClock clock;
  StateReceiver rx;
  SessionContext ctx;

 private:
  explicit PeriodicStats(std::pair<StateSender, StateReceiver> channel)
      : rx(std::move(channel.second)),
        ctx(SessionOptions{&clock, {}}, std::move(channel.first), {}, runtime::bounded<SessionCommand>(1).second,
            runtime::bounded<InputBatch>(1).second, runtime::bounded<InputBatch>(1).first) {}
};

// Ticks every 500 ms compute a window at the second tick, never at the first.
TEST_F(PeriodicStats, HalfSecondTicksMakeOneWindowASecond) {
  go_live(1, false);
  std::vector<std::size_t> counts;
  for (int tick = 0; tick < 5; ++tick) {
    clock.advance(500ms);
    EXPECT_FALSE(periodic_leg_stats(ctx, clock.now()).has_value());
    counts.push_back(windows());
  }
  EXPECT_EQ(counts, (std::vector<std::size_t>{0, 1, 1, 2, 2}));
  EXPECT_EQ(ctx.live->stats.window_start, clock.now() - 500ms);
}

struct PeriodicKeyframeRow {
  const char* name;
  bool control_mode;
  std::size_t layers;
  // A keyframe the encoder of layer 1 produced by itself, in ms since the start.
  std::optional<std::uint64_t> own_keyframe_ms;
  // (tick in ms since the start, layer) of every keyframe forced.
  std::vector<std::pair<std::uint64_t, std::size_t>> forced;
  friend void PrintTo(const PeriodicKeyframeRow& row, std::ostream* os) { *os << row.name; }
};

class PeriodicKeyframes : public PeriodicStats, public ::testing::WithParamInterface<PeriodicKeyframeRow> {};

// In share mode a layer that went more than 2999 ms without a keyframe gets one; never in remote-control mode.
TEST_P(PeriodicKeyframes, ComeEveryThreeSecondsInShareModeOnly) {
  const auto& row = GetParam();
  auto& live = go_live(row.layers, row.control_mode);
  testing::LogCapture log(500);
  std::vector<std::pair<std::uint64_t, std::size_t>> forced;
  std::size_t seen = 0;
  for (std::uint64_t t = 500; t <= 9000; t += 500) {
    clock.advance(500ms);
    if (row.own_keyframe_ms && t == *row.own_keyframe_ms) live.capture.keyframes[1]->last_ms = t;
    (void)periodic_leg_stats(ctx, clock.now());
    const auto lines = log.lines_with("keyframe periódico forçado");
    for (; seen < lines.size(); ++seen) {
      const auto at = lines[seen].find("layer=");
      ASSERT_NE(at, std::string::npos) << lines[seen];
      const auto layer = lines[seen][at + 6] - '0';
      forced.emplace_back(t, static_cast<std::size_t>(layer));
      EXPECT_EQ(live.capture.keyframes[static_cast<std::size_t>(layer)]->last_ms.load(), t);
    }
  }
  EXPECT_EQ(forced, row.forced);
}

INSTANTIATE_TEST_SUITE_P(Rows, PeriodicKeyframes,
                         ::testing::Values(
                             PeriodicKeyframeRow{
                                 "share_mode_one_layer", false, 1, std::nullopt, {{3000, 0}, {6000, 0}, {9000, 0}}},
                             PeriodicKeyframeRow{"a_layers_own_keyframe_puts_its_next_off",
                                                 false,
                                                 2,
                                                 2500,
                                                 {{3000, 0}, {6000, 0}, {6000, 1}, {9000, 0}, {9000, 1}}},
                             PeriodicKeyframeRow{"remote_control_mode_never", true, 2, std::nullopt, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::session
