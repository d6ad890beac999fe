#include "rtc/cc/receive_side_bwe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "rtc/rtp/rtp.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;

// A sender of 1200-byte packets at `send_bps`, paced evenly, through a drop-tail bottleneck of `capacity_bps`
// (0: none) holding at most 100 ms, with 20 ms of propagation; the receiver's estimator sees what arrives.
struct PathCase {
  const char* name;
  double send_bps;
  double capacity_bps;
  Duration start;  // the sender's clock at the first packet: abs-send-time wraps every 64 s
};

struct Run {
  bool overused = false;
  std::optional<Duration> below_capacity_after;
  double last_estimate = 0;
  double last_incoming = 0;
  double lowest_after_warmup = 1e18;
};

Run run(const PathCase& c, Duration length) {
  ReceiveSideBwe bwe;
  Run out;
  constexpr std::size_t kBytes = 1200;
  const Duration gap = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(kBytes * 8 / c.send_bps));
  const Instant origin = Instant{} + 1000s;
  Instant busy = origin;
  for (Duration t{}; t < length; t += gap) {
    const Instant sent = origin + t;
    Instant leaves = sent;
    if (c.capacity_bps > 0) {
      const Instant start = std::max(sent, busy);
      if (start - sent > 100ms) continue;  // the queue is full: dropped
      busy = start + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(kBytes * 8 / c.capacity_bps));
      leaves = busy;
    }
    bwe.on_packet(abs_send_time_of(c.start + t), leaves + 20ms, kBytes);
    if (bwe.usage() == BandwidthUsage::Overusing) out.overused = true;
    if (auto e = bwe.estimate()) {
      out.last_estimate = *e;
      if (c.capacity_bps > 0 && *e < c.capacity_bps && !out.below_capacity_after) out.below_capacity_after = t;
      if (t > 3s) out.lowest_after_warmup = std::min(out.lowest_after_warmup, *e);
    }
    out.last_incoming = bwe.incoming_bps().value_or(0);
  }
  return out;
}

class ReceiveSideEstimate : public ::testing::TestWithParam<PathCase> {};

TEST_P(ReceiveSideEstimate, FollowsWhatThePathCarries) {
  const auto& c = GetParam();
  const Run r = run(c, 10s);
  if (c.capacity_bps == 0 || c.capacity_bps > c.send_bps) {
    // A clean path: no overuse, and an estimate that never falls below what arrives.
    EXPECT_FALSE(r.overused);
    EXPECT_NEAR(r.last_incoming, c.send_bps, c.send_bps * 0.05);
    EXPECT_GE(r.lowest_after_warmup, c.send_bps * 0.95);
    EXPECT_LE(r.last_estimate, 1.5 * r.last_incoming + 10'000);
  } else {
    EXPECT_TRUE(r.overused);
    ASSERT_TRUE(r.below_capacity_after);
    EXPECT_LT(*r.below_capacity_after, 3s);
    EXPECT_LT(r.last_estimate, c.capacity_bps);
    EXPECT_GT(r.last_estimate, c.capacity_bps * 0.3);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ReceiveSideEstimate,
                         ::testing::Values(PathCase{"clean", 2'500'000, 0, 1s},
                                           PathCase{"under_the_bottleneck", 1'000'000, 4'000'000, 1s},
                                           PathCase{"across_the_clock_wrap", 1'000'000, 0, 60s},
                                           PathCase{"four_into_two", 4'000'000, 2'000'000, 1s},
                                           PathCase{"four_into_two_across_the_wrap", 4'000'000, 2'000'000, 59s}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiveSideEstimate, NoneBeforeTheIncomingRateIsKnown) {
  ReceiveSideBwe bwe;
  EXPECT_EQ(bwe.estimate(), std::nullopt);
  bwe.on_packet(abs_send_time_of(1s), Instant{} + 1s, 1200);
  EXPECT_EQ(bwe.estimate(), std::nullopt);
}

}  // namespace
}  // namespace zorvane::rtc
