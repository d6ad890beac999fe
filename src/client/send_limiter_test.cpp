#include "client/send_limiter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace zorvane::client {
namespace {

using namespace std::chrono_literals;

const rtc::Instant t0 = rtc::Instant{} + 1000s;

// The instant a refused datagram may go, within rounding to whole nanoseconds.
::testing::AssertionResult goes_at(const std::optional<rtc::Instant>& at, rtc::Instant expected) {
  if (!at) return ::testing::AssertionFailure() << "admitted at once";
  const auto off = (*at - expected).count();
  if (off < 0 || off > 2) return ::testing::AssertionFailure() << "off by " << off << " ns";
  return ::testing::AssertionSuccess();
}

TEST(SendLimiter, AdaptiveStartAdmitsItsBucketAtOnce) {
  auto l = new_send_limiter(send_limit::Adaptive{1'000'000}, t0);
  EXPECT_EQ(admit_datagram(l, 12288, t0, std::nullopt), std::nullopt);
  EXPECT_EQ(admit_datagram(l, 12288, t0, std::nullopt), std::nullopt);
  // 1 byte at 125000 bytes/s.
  EXPECT_TRUE(goes_at(admit_datagram(l, 1, t0, std::nullopt), t0 + 8us));
}

TEST(SendLimiter, OffHasNoBucket) {
  const auto l = new_send_limiter(send_limit::Off{}, t0);
  EXPECT_FALSE(l.on());
  EXPECT_EQ(l.capacity, 0);
  EXPECT_EQ(l.level, 0);
}

TEST(SendLimiter, FixedWithZeroBurstAndRateIsOneByteAtEightBitsPerSecond) {
  auto l = new_send_limiter(send_limit::Fixed{0, 0}, t0);
  EXPECT_EQ(l.rate_bps, 8u);
  EXPECT_EQ(l.capacity, 1);
  EXPECT_EQ(admit_datagram(l, 1, t0, std::nullopt), std::nullopt);
  // The empty bucket refills at one byte per second.
  EXPECT_TRUE(goes_at(admit_datagram(l, 1, t0, std::nullopt), t0 + 1s));
  EXPECT_NE(admit_datagram(l, 1, t0 + 999ms, std::nullopt), std::nullopt);
  EXPECT_EQ(admit_datagram(l, 1, t0 + 1s + 2ns, std::nullopt), std::nullopt);
}

TEST(SendLimiter, OversizedDatagramGoesFromAFullBucketIntoDebt) {
  auto l = new_send_limiter(send_limit::Fixed{0, 0}, t0);
  EXPECT_EQ(admit_datagram(l, 100, t0, std::nullopt), std::nullopt);
  EXPECT_DOUBLE_EQ(l.level, -99);
  // The debt is paid back before the next one goes: the bucket is full again after 100 s.
  EXPECT_TRUE(goes_at(admit_datagram(l, 100, t0, std::nullopt), t0 + 100s));
  EXPECT_NE(admit_datagram(l, 100, t0 + 99s, std::nullopt), std::nullopt);
  EXPECT_EQ(admit_datagram(l, 100, t0 + 100s + 2ns, std::nullopt), std::nullopt);
}

TEST(SendLimiter, AfterARefusalTheBucketHoldsFourMillisecondsOfRate) {
  // 1,000,000 bytes/s with a 1000-byte burst: 4 ms of rate is 4000 bytes.
  auto l = new_send_limiter(send_limit::Fixed{8'000'000, 1000}, t0);
  EXPECT_EQ(admit_datagram(l, 1000, t0, std::nullopt), std::nullopt);
  const auto at = admit_datagram(l, 3000, t0, std::nullopt);
  ASSERT_TRUE(goes_at(at, t0 + 3ms));
  EXPECT_EQ(admit_datagram(l, 3000, *at, std::nullopt), std::nullopt);
  // Taken from a bucket raised to 3000 bytes, not from the 1000-byte one into debt.
  EXPECT_NEAR(l.level, 0, 0.01);
}

TEST(SendLimiter, WithoutARefusalTheBucketStaysAtItsBurst) {
  auto l = new_send_limiter(send_limit::Fixed{8'000'000, 1000}, t0);
  EXPECT_EQ(admit_datagram(l, 3000, t0 + 10ms, std::nullopt), std::nullopt);
  EXPECT_DOUBLE_EQ(l.level, -2000);
}

TEST(SendLimiter, NowBeforeTheLastCheckRefillsNothing) {
  auto l = new_send_limiter(send_limit::Fixed{8000, 1000}, t0);
  EXPECT_EQ(admit_datagram(l, 1000, t0, std::nullopt), std::nullopt);
  EXPECT_NE(admit_datagram(l, 500, t0 - 10s, std::nullopt), std::nullopt);
}

struct DrainCase {
  const char* name;
  bool adaptive;
  std::optional<rtc::Duration> age;  // of the oldest queued packet; none: no estimate
  std::uint64_t queued;
  rtc::Duration wait;  // for 1000 bytes from an empty bucket
};

class SendLimiterDrain : public ::testing::TestWithParam<DrainCase> {};

TEST_P(SendLimiterDrain, RaisesTheRateToEmptyTheQueueIn50Ms) {
  const auto& c = GetParam();
  // 1000 bytes/s unless the queue asks for more.
  SendLimit setting = c.adaptive ? SendLimit{send_limit::Adaptive{8000}} : SendLimit{send_limit::Fixed{8000, 24576}};
  auto l = new_send_limiter(setting, t0);
  ASSERT_EQ(admit_datagram(l, 24576, t0, std::nullopt), std::nullopt);
  std::optional<QueueEstimate> estimate;
  if (c.age) estimate = QueueEstimate{c.queued, t0 - *c.age};
  const auto at = admit_datagram(l, 1000, t0, estimate);
  ASSERT_TRUE(at);
  EXPECT_NEAR(std::chrono::duration<double>(*at - t0).count(), std::chrono::duration<double>(c.wait).count(), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Client, SendLimiterDrain,
                         ::testing::Values(DrainCase{"no_estimate", true, std::nullopt, 0, 1s},
                                           // 10 ms left to drain 10000 bytes: 1,000,000 bytes/s.
                                           DrainCase{"age_40ms", true, 40ms, 10000, 1ms},
                                           DrainCase{"age_10ms", true, 10ms, 40000, 1ms},
                                           DrainCase{"age_50ms_floor", true, 50ms, 1000, 1ms},
                                           DrainCase{"age_60ms", true, 60ms, 1000, 1ms},
                                           DrainCase{"age_over_a_second", true, 1020ms, 1000, 1ms},
                                           DrainCase{"oldest_in_the_future", true, -5ms, 50000, 1ms},
                                           DrainCase{"small_queue_keeps_the_rate", true, 40ms, 5, 1s},
                                           DrainCase{"fixed_ignores_the_queue", false, 40ms, 10000, 1s}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::client
