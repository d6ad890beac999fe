#include "rtc/cc/gcc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>

#include "rtc/cc/pacer.hpp"
#include "rtc/cc/send_side_bwe.hpp"
#include "rtc/cc/twcc_receiver.hpp"
#include "rtc/rtp/twcc_feedback.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;

const Instant kT0 = Instant{} + 1000s;

Duration from_seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
double seconds_of(Duration d) {
  return std::chrono::duration<double>(d).count();
}

// ---- the trendline detector on its own

struct TrendCase {
  const char* name;
  double extra_ms_per_group;  // arrival spacing minus send spacing
  double jitter_ms;           // alternating on top
  BandwidthUsage expected;
};

class TrendlineDetects : public ::testing::TestWithParam<TrendCase> {};

TEST_P(TrendlineDetects, TheUseOfTheLink) {
  TrendlineEstimator t;
  double arrival = 0;
  for (int i = 0; i < 100; ++i) {
    const double jitter = (i % 2 ? 1 : -1) * GetParam().jitter_ms;
    const double recv = 5 + GetParam().extra_ms_per_group + jitter;
    arrival += recv;
    t.update(recv, 5, arrival);
  }
  EXPECT_EQ(t.state(), GetParam().expected) << "trend " << t.trend() << " threshold " << t.threshold();
}

INSTANTIATE_TEST_SUITE_P(Gcc, TrendlineDetects,
                         ::testing::Values(TrendCase{"queue_growing", 1.0, 0, BandwidthUsage::Overusing},
                                           TrendCase{"steady", 0, 0, BandwidthUsage::Normal},
                                           TrendCase{"steady_with_jitter", 0, 2.0, BandwidthUsage::Normal},
                                           TrendCase{"queue_draining", -1.0, 0, BandwidthUsage::Underusing}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Trendline, ThresholdAdaptsToAModestPersistentTrend) {
  // A slope a little above the initial threshold: overuse at first, then the threshold follows it up so a path
  // with a steady small trend is not starved.
  TrendlineEstimator t;
  double arrival = 0;
  bool overused = false;
  for (int i = 0; i < 3000; ++i) {
    arrival += 5.45;
    t.update(5.45, 5, arrival);
    overused = overused || t.state() == BandwidthUsage::Overusing;
  }
  EXPECT_TRUE(overused);
  EXPECT_GT(t.threshold(), 15.0);
  EXPECT_EQ(t.state(), BandwidthUsage::Normal);
}

TEST(Aimd, CutsToBetaTimesTheAckedRateThenGrowsEightPercentASecond) {
  AimdRateControl aimd(1'000'000, 30'000, 50'000'000);
  aimd.set_rtt(400ms);
  const double start = aimd.update(kT0, BandwidthUsage::Normal, 1'000'000);
  EXPECT_NEAR(aimd.update(kT0 + 1s, BandwidthUsage::Normal, 1'000'000), start * 1.08, 1);
  const double cut = aimd.update(kT0 + 2s, BandwidthUsage::Overusing, 800'000);
  EXPECT_DOUBLE_EQ(cut, 0.85 * 800'000 - 5000);
  // Held while the queue drains, then near the capacity just found: additive, about a packet per response time.
  EXPECT_EQ(aimd.update(kT0 + 2100ms, BandwidthUsage::Underusing, 650'000), cut);
  aimd.update(kT0 + 2200ms, BandwidthUsage::Normal, 660'000);
  const double later = aimd.update(kT0 + 3200ms, BandwidthUsage::Normal, 670'000);
  EXPECT_GT(later, cut);
  EXPECT_LT(later, cut * 1.04);
}

// ---- a call over a simulated bottleneck, in virtual time

struct BottleneckLink {
  double capacity_bps;
  Duration max_queue;  // tail drop beyond this much waiting
  double loss;         // random loss ahead of the queue
  Duration delay = 25ms;
  Instant busy_until{};
  std::mt19937 rng{1234};

  // When the packet reaches the receiver; none when it is dropped.
  std::optional<Instant> carry(Instant now, std::size_t bytes) {
    if (static_cast<double>(rng()) / 4294967296.0 < loss) return std::nullopt;
    const Instant start = std::max(now, busy_until);
    if (start - now > max_queue) return std::nullopt;
    busy_until = start + from_seconds(static_cast<double>(bytes) * 8 / capacity_bps);
    return busy_until + delay;
  }
  Duration queue_delay(Instant now) const { return std::max(busy_until - now, Duration::zero()); }
};

struct Sample {
  Duration at;
  double target;
  Duration queue;
  double received_bps;
};

// A sender whose encoder follows the target, driven as the engine drives it, over the bottleneck to a receiver
// that returns transport-wide feedback over a clean return path.
class Call {
 public:
  Call(double initial_bps, BottleneckLink link) : bwe_(GccConfig{.initial_bps = initial_bps}), link_(link) {}

  void set_capacity(double bps) { link_.capacity_bps = bps; }

  void run_until(Duration until) {
    while (now_ - kT0 < until) {
      step();
      now_ += 1ms;
    }
  }

  const Gcc& gcc() const { return bwe_.gcc(); }
  Duration max_audio_wait() const { return max_audio_wait_; }

  double target_at(Duration t) const { return sample_at(t).target; }
  double mean_target(Duration from, Duration to) const {
    return mean(from, to, [](const Sample& s) { return s.target; });
  }
  double max_target(Duration from, Duration to) const {
    double m = 0;
    for (const auto& s : samples_)
      if (s.at >= from && s.at < to) m = std::max(m, s.target);
    return m;
  }
  Duration mean_queue(Duration from, Duration to) const {
    return from_seconds(mean(from, to, [](const Sample& s) { return seconds_of(s.queue); }));
  }
  Duration max_queue(Duration from, Duration to) const {
    Duration m{};
    for (const auto& s : samples_)
      if (s.at >= from && s.at < to) m = std::max(m, s.queue);
    return m;
  }
  double mean_received(Duration from, Duration to) const {
    return mean(from, to, [](const Sample& s) { return s.received_bps; });
  }

 private:
  struct Queued {
    std::size_t bytes;
    Instant enqueued;
  };

  template <class F>
  double mean(Duration from, Duration to, F f) const {
    double sum = 0;
    int n = 0;
    for (const auto& s : samples_)
      if (s.at >= from && s.at < to) {
        sum += f(s);
        ++n;
      }
    return n ? sum / n : 0;
  }
  const Sample& sample_at(Duration t) const {
    for (const auto& s : samples_)
      if (s.at >= t) return s;
    return samples_.back();
  }

  PacerBacklog backlog() const {
    PacerBacklog b;
    if (!audio_.empty()) b.set(PacketClass::Audio, audio_.front().bytes);
    if (!video_.empty()) {
      b.set(PacketClass::Video, video_.front().bytes);
      b.oldest = video_.front().enqueued;
    }
    b.queued_bytes = queued_;
    return b;
  }

  void produce() {
    if (now_ >= next_audio_) {
      audio_.push_back({120, now_});
      queued_ += 120;
      next_audio_ += 20ms;
    }
    if (now_ >= next_frame_) {
      // An ideal encoder: each frame is the target's share, less the audio, in packets of up to 1200 bytes.
      const double frame_bytes = std::max(gcc().target_bps() - 48'000, 20'000.0) / 8 / 30;
      const auto packets = static_cast<std::size_t>(std::ceil(frame_bytes / 1200));
      for (std::size_t i = 0; i < packets; ++i) {
        const auto bytes = static_cast<std::size_t>(frame_bytes / static_cast<double>(packets));
        video_.push_back({bytes, now_});
        queued_ += bytes;
      }
      next_frame_ += from_seconds(1.0 / 30);
    }
  }

  void step() {
    produce();
    while (auto cls = bwe_.next(now_, backlog())) {
      auto& q = *cls == PacketClass::Audio ? audio_ : video_;
      const std::size_t bytes = q.front().bytes;
      if (*cls == PacketClass::Audio) max_audio_wait_ = std::max(max_audio_wait_, now_ - q.front().enqueued);
      q.pop_front();
      queued_ -= bytes;
      const std::uint16_t seq = bwe_.on_send(now_, *cls, bytes);
      if (auto arrival = link_.carry(now_, bytes)) on_link_.push_back({*arrival, seq, bytes});
    }
    while (!on_link_.empty() && on_link_.front().arrival <= now_) {
      receiver_.on_packet(on_link_.front().arrival, on_link_.front().seq, 0x2222);
      received_bytes_ += on_link_.front().bytes;
      on_link_.pop_front();
    }
    for (const auto& fb : receiver_.poll_feedback(now_)) {
      std::vector<std::uint8_t> bytes;
      EXPECT_TRUE(write_twcc_feedback(bytes, fb));
      return_path_.push_back({now_ + link_.delay, std::move(bytes)});
    }
    while (!return_path_.empty() && return_path_.front().first <= now_) {
      auto fb = parse_twcc_feedback(return_path_.front().second);
      EXPECT_TRUE(fb);
      return_path_.pop_front();
      bwe_.on_feedback(now_, *fb);
      EXPECT_EQ(bwe_.pacer().rate(), 2.5 * gcc().target_bps());
    }
    if (now_ >= next_sample_) {
      samples_.push_back(
          {now_ - kT0, gcc().target_bps(), link_.queue_delay(now_), static_cast<double>(received_bytes_) * 8 / 0.1});
      received_bytes_ = 0;
      next_sample_ += 100ms;
    }
  }

  struct InFlight {
    Instant arrival;
    std::uint16_t seq;
    std::size_t bytes;
  };

  Instant now_ = kT0;
  SendSideBwe bwe_;
  TwccReceiver receiver_{0x5151};
  BottleneckLink link_;
  std::deque<Queued> audio_, video_;
  std::size_t queued_ = 0;
  std::deque<InFlight> on_link_;
  std::deque<std::pair<Instant, std::vector<std::uint8_t>>> return_path_;
  std::size_t received_bytes_ = 0;
  Instant next_audio_ = kT0, next_frame_ = kT0, next_sample_ = kT0;
  std::vector<Sample> samples_;
  Duration max_audio_wait_{};
};

double mbit(double bps) {
  return bps / 1e6;
}

struct ConvergeCase {
  const char* name;
  double capacity;
  Duration max_queue;
  double loss;
  double initial;
  Duration run;
};

class GccOverBottleneck : public ::testing::TestWithParam<ConvergeCase> {};

TEST_P(GccOverBottleneck, ConvergesUnderTheCapacityWithoutAStandingQueue) {
  const auto& p = GetParam();
  Call call(p.initial, BottleneckLink{p.capacity, p.max_queue, p.loss});
  call.run_until(p.run);
  const Duration from = p.run - 20s;
  const double mean = call.mean_target(from, p.run);
  EXPECT_GT(mean, 0.6 * p.capacity) << mbit(mean);
  EXPECT_LT(mean, 1.0 * p.capacity) << mbit(mean);
  EXPECT_LT(call.max_target(from, p.run), 1.2 * p.capacity);
  EXPECT_LT(call.mean_queue(from, p.run), 100ms);
  EXPECT_GT(call.mean_received(from, p.run), 0.55 * p.capacity);
  EXPECT_EQ(call.max_audio_wait(), Duration::zero()) << "audio waited behind paced video";
}

INSTANTIATE_TEST_SUITE_P(Gcc, GccOverBottleneck,
                         ::testing::Values(ConvergeCase{"one_mbit", 1e6, 500ms, 0, 300'000, 60s},
                                           ConvergeCase{"four_mbit", 4e6, 500ms, 0, 1'000'000, 80s},
                                           ConvergeCase{"two_mbit_short_queue_one_percent_loss", 2e6, 100ms, 0.01,
                                                        500'000, 80s}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GccOverBottleneck, BacksOffWhenTheCapacityDropsAndRecoversWhenItReturns) {
  Call call(1'000'000, BottleneckLink{3e6, 1s, 0});
  call.run_until(40s);
  EXPECT_GT(call.target_at(39s), 2e6);

  call.set_capacity(1e6);
  call.run_until(60s);
  // The queue grows first (the estimator sees it in the delay), then the rate falls under the new capacity.
  EXPECT_GT(call.max_queue(40s, 45s), 100ms);
  EXPECT_LT(call.target_at(43s), 1e6) << mbit(call.target_at(43s));
  EXPECT_LT(call.mean_queue(50s, 60s), 100ms);
  EXPECT_GT(call.mean_target(50s, 60s), 0.5e6);
  EXPECT_LT(call.mean_target(50s, 60s), 1e6);

  call.set_capacity(3e6);
  call.run_until(110s);
  EXPECT_GT(call.target_at(100s), 2e6) << mbit(call.target_at(100s));
  EXPECT_LT(call.mean_target(95s, 110s), 3e6);
  EXPECT_LT(call.mean_queue(95s, 110s), 100ms);
}

struct LossCase {
  const char* name;
  double loss;
  double low;  // final target as a multiple of the initial one
  double high;
};

class GccUnderLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(GccUnderLoss, GrowsHoldsOrBacksOff) {
  // Far more capacity than needed: only losses limit the rate.
  Call call(2e6, BottleneckLink{100e6, 1s, GetParam().loss});
  call.run_until(20s);
  const double ratio = call.gcc().target_bps() / 2e6;
  EXPECT_GE(ratio, GetParam().low);
  EXPECT_LE(ratio, GetParam().high);
  if (GetParam().loss > 0.1) {
    EXPECT_GT(call.gcc().delay_based_bps(), call.gcc().target_bps());  // the losses, not the delay, held it down
  }
}

INSTANTIATE_TEST_SUITE_P(Gcc, GccUnderLoss,
                         ::testing::Values(LossCase{"one_percent_grows", 0.01, 1.5, 100},
                                           LossCase{"five_percent_holds", 0.05, 0.8, 1.25},
                                           LossCase{"twenty_percent_backs_off", 0.20, 0, 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Gcc, ReportsTheEstimateOnlyWhenItChanges) {
  Gcc gcc(GccConfig{.initial_bps = 500'000});
  EXPECT_EQ(gcc.take_estimate(), 500'000);
  EXPECT_FALSE(gcc.take_estimate());
  // Sent every 10 ms, arriving every 20 ms: a queue builds at 400 kbit/s of throughput.
  std::vector<PacketResult> results;
  for (int i = 0; i < 100; ++i)
    results.push_back(
        PacketResult{static_cast<std::uint64_t>(i), kT0 + i * 10ms, 1000, std::optional<Duration>(1s + i * 20ms)});
  gcc.on_feedback(kT0 + 2100ms, results);
  EXPECT_EQ(gcc.usage(), BandwidthUsage::Overusing);
  auto e = gcc.take_estimate();
  ASSERT_TRUE(e);
  EXPECT_LT(*e, 400'000);
  EXPECT_EQ(*e, gcc.target_bps());
  EXPECT_FALSE(gcc.take_estimate());
}

}  // namespace
}  // namespace zorvane::rtc
