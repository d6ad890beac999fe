// The three time rules at their edges: refusals answered once a second and reported every 30 s, direct viewer
// legs closed at 10 s without media, parked watches given up at 150 s.
#include "app/session/media_timers.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "client/test_peer.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;
const MonoTime media_t0{std::chrono::hours(1)};

TEST(ThrottleWindow, TheFirstRefusalIsAnsweredAndReportedThenAtMostOncePerWindow) {
  RefusalWindow w;
  EXPECT_EQ(live::throttle_window(w, media_t0), std::make_pair(true, true));
  EXPECT_EQ(live::throttle_window(w, media_t0 + 900ms), std::make_pair(false, false)) << "0.9 s after the answered one";
  EXPECT_EQ(live::throttle_window(w, media_t0 + 1s), std::make_pair(true, false)) << "1.0 s after the answered one";
  EXPECT_EQ(live::throttle_window(w, media_t0 + 1900ms), std::make_pair(false, false));
  EXPECT_EQ(live::throttle_window(w, media_t0 + 29999ms), std::make_pair(true, false));
  EXPECT_EQ(live::throttle_window(w, media_t0 + 30s), std::make_pair(false, true))
      << "answered 1 ms ago, reported 30 s ago";
  EXPECT_EQ(*w.last_reported, media_t0 + 30s);
  EXPECT_EQ(*w.last_accepted, media_t0 + 29999ms);
}

TEST(IdleViewerLegs, ALegWithoutMediaIsClosedAtTenSecondsUnlessItProgressedOrWasReported) {
  boost::asio::io_context io;
  std::vector<ViewerLeg> legs;
  legs.reserve(5);
  auto add = [&](std::uint64_t epoch, MonoTime created) -> ViewerLeg& {
    legs.emplace_back(epoch, 5, client::testing::make_peer(io), created);
    return legs.back();
  };
  add(1, media_t0);
  add(2, media_t0 + 100ms);
  add(3, media_t0).media_reported = true;
  auto& reported = add(4, media_t0);
  reported.media_reported = true;
  reported.no_response_reported = true;
  add(5, media_t0 - 20s);
  EXPECT_EQ(live::idle_viewer_leg_ids(legs, media_t0 + 9900ms), std::vector<std::uint64_t>{5}) << "9.9 s is kept";
  EXPECT_EQ(live::idle_viewer_leg_ids(legs, media_t0 + 10s), (std::vector<std::uint64_t>{1, 5}));
  EXPECT_EQ(live::idle_viewer_leg_ids(legs, media_t0 + 10100ms), (std::vector<std::uint64_t>{1, 2, 5}));
}

TEST(ExpiredParkedWatches, AHostAwayFor150SecondsIsGivenUpTheRestKeepTheirOrder) {
  std::vector<ParkedWatch> parked(4);
  for (std::size_t i = 0; i < parked.size(); ++i)
    parked[i].entry.member = i + 1;
  parked[0].parked_at = media_t0;
  parked[1].parked_at = media_t0 + 100ms;
  parked[2].parked_at = media_t0 - 10s;
  parked[3].parked_at = media_t0 + 5s;
  auto expired = take_expired_parked_watches(parked, media_t0 + 149900ms);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].entry.member, 3u);
  expired = take_expired_parked_watches(parked, media_t0 + 150s);
  ASSERT_EQ(expired.size(), 1u) << "149.9 s is still waited for";
  EXPECT_EQ(expired[0].entry.member, 1u);
  ASSERT_EQ(parked.size(), 2u);
  EXPECT_EQ(parked[0].entry.member, 2u);
  EXPECT_EQ(parked[1].entry.member, 4u);
}

}  // namespace
}  // namespace zorvane::session
