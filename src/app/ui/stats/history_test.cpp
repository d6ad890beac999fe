// The bit-rate history of the statistics sheet: keys, selection, one sample a second, gaps and resets.
#include "app/ui/stats/history.hpp"

#include <gtest/gtest.h>

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const RateSample kGap{};

session::MemberView playing(std::uint64_t member, std::uint64_t bps) {
  session::MemberView v;
  v.member = member;
  v.state = session::playback::Playing{};
  v.bitrate_bps = bps;
  return v;
}

class History : public ::testing::Test {
 protected:
  History() {
    copy.phase = session::SessionPhase::InRoom;
    copy.own_session = 1;
    copy.streams = {7, 8};
    copy.member_views = {playing(7, 2'500'000), playing(8, 1'000'000)};
  }
  void at(Clock::duration d) { stats_history_update(cache, copy, t0 + d); }
  const std::deque<RateSample>& of(StreamKey key) { return cache.histories.at(key); }

  Clock::time_point t0 = Clock::time_point{} + 1h;
  session::SharedSessionState copy;
  StatsHistory cache;
};

TEST_F(History, SamplesAtMostOnceAWholeSecondAndFillsMissedSecondsWithGaps) {
  at(0s);
  ASSERT_EQ(of(7u).size(), 1u);
  EXPECT_EQ(of(7u)[0], (RateSample{1, 2.5f}));
  struct Step {
    Clock::duration at;
    std::size_t size;
    std::size_t gaps_added;
  } steps[] = {
      {500ms, 1, 0},  // half a second: nothing new
      {999ms, 1, 0},
      {4200ms, 5, 3},  // three missed seconds, then the sample
      {5200ms, 6, 0},
  };
  for (const auto& s : steps) {
    const auto before = of(8u).size();
    at(s.at);
    EXPECT_EQ(of(7u).size(), s.size) << s.at.count();
    ASSERT_EQ(of(8u).size(), s.size);
    for (std::size_t i = before; i < before + s.gaps_added; ++i)
      EXPECT_EQ(of(8u)[i], kGap) << i;
    if (s.size > before) {
      EXPECT_EQ(of(8u).back(), (RateSample{1, 1.0f}));
    }
  }
}

TEST_F(History, APauseLongerThan31SecondsKeeps29GapsAndTheNewSample) {
  at(0s);
  at(45s);
  ASSERT_EQ(of(7u).size(), kStatsHistoryLength);
  for (std::size_t i = 0; i + 1 < kStatsHistoryLength; ++i)
    EXPECT_EQ(of(7u)[i], kGap) << i;
  EXPECT_EQ(of(7u).back(), (RateSample{1, 2.5f}));
}

TEST_F(History, KeysAndSelectionFollowTheStreamsEvenBetweenSamples) {
  at(0s);
  EXPECT_EQ(cache.selected, std::optional<StreamKey>(7u));
  copy.streams = {8};
  at(300ms);
  EXPECT_FALSE(cache.histories.contains(7u)) << "a stream that ends loses its history on the next frame";
  EXPECT_EQ(cache.selected, std::optional<StreamKey>(8u));
  copy.streams.clear();
  at(600ms);
  EXPECT_TRUE(cache.histories.empty());
  EXPECT_FALSE(cache.selected);
}

TEST_F(History, OwnComesFirstWhileTransmittingOrReconnectingAfterIt) {
  struct Case {
    session::SessionPhase phase;
    std::optional<session::ReconnectView> reconnect;
    bool own;
  } cases[] = {
      {session::SessionPhase::Live, std::nullopt, true},
      {session::SessionPhase::InRoom, session::ReconnectView{"x", std::nullopt, 1, true}, true},
      {session::SessionPhase::InRoom, session::ReconnectView{"x", std::nullopt, 1, false}, false},
      {session::SessionPhase::InRoom, std::nullopt, false},
  };
  for (const auto& c : cases) {
    cache = {};
    copy.phase = c.phase;
    copy.reconnect = c.reconnect;
    copy.live_connected = true;
    copy.live_bitrate_bps = 4'000'000;
    at(0s);
    EXPECT_EQ(cache.selected, c.own ? std::optional<StreamKey>(OwnStream{}) : std::optional<StreamKey>(7u));
    EXPECT_EQ(cache.histories.contains(OwnStream{}), c.own);
    if (c.own) {
      // A rate only while transmitting; reconnecting gives gaps.
      const RateSample expected = c.phase == session::SessionPhase::Live ? RateSample{1, 4.0f} : kGap;
      EXPECT_EQ(of(OwnStream{}).back(), expected);
    }
  }
}

TEST_F(History, AViewWithoutARateOrWithoutAViewGivesAGapNotAZero) {
  copy.streams = {7, 8, 9};
  copy.member_views[1].state = session::playback::Connecting{};
  at(0s);
  EXPECT_EQ(of(7u).back(), (RateSample{1, 2.5f}));
  EXPECT_EQ(of(8u).back(), kGap);
  EXPECT_EQ(of(9u).back(), kGap);
  copy.member_views[0].bitrate_bps = 0;
  at(1s);
  EXPECT_EQ(of(7u).back(), (RateSample{1, 0.0f})) << "a measured zero stays a zero";
}

TEST_F(History, LeavingTheRoomOrAnotherOwnIdEmptiesEverything) {
  for (const bool leave : {true, false}) {
    cache = {};
    copy.phase = session::SessionPhase::InRoom;
    copy.own_session = 1;
    copy.streams = {7, 8};
    at(0s);
    at(1s);
    ASSERT_EQ(of(7u).size(), 2u);
    if (leave) {
      copy.phase = session::SessionPhase::Idle;
      copy.streams.clear();
    } else {
      copy.own_session = 2;
    }
    at(1200ms);
    EXPECT_EQ(cache.own_id, copy.own_session);
    if (leave) {
      EXPECT_TRUE(cache.histories.empty());
      EXPECT_FALSE(cache.selected);
    } else {
      // The forgotten sample time lets the new session sample at once.
      EXPECT_EQ(of(7u).size(), 1u);
      EXPECT_EQ(cache.selected, std::optional<StreamKey>(7u));
    }
  }
}

}  // namespace
}  // namespace zorvane::ui
