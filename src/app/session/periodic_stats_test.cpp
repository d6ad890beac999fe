#include "app/session/periodic_stats.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/session/member_texts.hpp"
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
