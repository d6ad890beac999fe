#include "rtc/cc/receive_side_bwe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "rtc/rtp/rtp.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;

// A sender of 1200-byte packets paced evenly, at `send_bps` or, towards a bottleneck, rising from 1 Mbit/s by
// 1 Mbit/s each second up to it, through a drop-tail bottleneck of `capacity_bps` (0: none) holding at most
// 100 ms, with 20 ms of propagation; the receiver's estimator sees what arrives. (A queue that stays full shows
// no rising delay: what the loss says then is the REMB policy's part.)
struct PathCase {
  const char* name;
  double send_bps;
  double capacity_bps;
  Duration start;  // the sender's clock at the first packet: abs-send-time wraps every 64 s
};

struct Outcome {
  bool overused = false;
  std::optional<Duration> below_capacity_after;
  double last_estimate = 0;
  double last_incoming = 0;
  double lowest_after_warmup = 1e18;
};

Outcome bwe_run(const PathCase& c, Duration length) {
  ReceiveSideBwe bwe;
  Outcome out;
  constexpr std::size_t kBytes = 1200;
  const Instant origin = Instant{} + 1000s;
  Instant busy = origin;
  const bool ramp = c.capacity_bps > 0 && c.send_bps > c.capacity_bps;
  for (Duration t{}; t < length;) {
    const double secs = std::chrono::duration<double>(t).count();
    const double rate = ramp ? std::min(c.send_bps, 1e6 * (1 + secs)) : c.send_bps;
    t += std::chrono::duration_cast<Duration>(std::chrono::duration<double>(kBytes * 8 / rate));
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
      // Below the capacity once the path pushed back.
      if (c.capacity_bps > 0 && out.overused && *e < c.capacity_bps && !out.below_capacity_after)
        out.below_capacity_after = t;
      if (t > 3s) out.lowest_after_warmup = std::min(out.lowest_after_warmup, *e);
    }
    out.last_incoming = bwe.incoming_bps().value_or(0);
  }
  return out;
}

class ReceiveSideEstimate : public ::testing::TestWithParam<PathCase> {};

TEST_P(ReceiveSideEstimate, FollowsWhatThePathCarries) {
  const auto& c = GetParam();
  const Outcome r = bwe_run(c, 10s);
  if (c.capacity_bps == 0 || c.capacity_bps > c.send_bps) {
    // A clean path: no overuse, and an estimate that never falls below what arrives.
    EXPECT_FALSE(r.overused);
    EXPECT_NEAR(r.last_incoming, c.send_bps, c.send_bps * 0.05);
    EXPECT_GE(r.lowest_after_warmup, c.send_bps * 0.95);
    // Never far ahead of what arrives (the rate it was held to is a moment older than the last measured).
    EXPECT_LE(r.last_estimate, 1.55 * r.last_incoming + 10'000);
  } else {
    // The sender passes the capacity after a second: within two more the estimate is below it.
    EXPECT_TRUE(r.overused);
    ASSERT_TRUE(r.below_capacity_after);
    EXPECT_LT(*r.below_capacity_after, 3s);
    EXPECT_GT(r.lowest_after_warmup, c.capacity_bps * 0.3);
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
