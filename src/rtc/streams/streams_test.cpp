#include "rtc/streams/streams.hpp"

#include <gtest/gtest.h>

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kPt = 96;

SharedBytes bytes_of_size(std::size_t n) {
  return SharedBytes(std::vector<std::uint8_t>(n, 0x5a));
}

struct QueueFixture {
  std::shared_ptr<bool> keyed = std::make_shared<bool>(true);
  StreamTx tx{Mid("0"), std::nullopt, 1234, 5678, {kPt}, keyed, 100};
  Instant t0 = Instant{} + 10s;

  void write(std::uint64_t seq, Instant at, std::size_t size) {
    ASSERT_TRUE(tx.write_rtp(kPt, seq, 0, at, false, {}, true, bytes_of_size(size)));
  }
};

TEST(StreamQueue, OldestUnsentStaysWhilePacketsWaitAndMovesOnAsTheyLeave) {
  QueueFixture f;
  auto empty = f.tx.queue();
  EXPECT_EQ(empty.queued_bytes, 0u);
  EXPECT_EQ(empty.packets, 0u);
  EXPECT_FALSE(empty.oldest_unsent);

  f.write(1, f.t0, 100);
  f.write(2, f.t0 + 10ms, 200);
  f.write(3, f.t0 + 20ms, 300);
  // The first written is the oldest: while it waits, its age against a later now keeps growing.
  auto s = f.tx.queue();
  EXPECT_EQ(s.queued_bytes, 600u);
  EXPECT_EQ(s.packets, 3u);
  EXPECT_EQ(s.oldest_unsent, f.t0);

  ASSERT_TRUE(f.tx.pop());
  s = f.tx.queue();
  EXPECT_EQ(s.queued_bytes, 500u);
  EXPECT_EQ(s.oldest_unsent, f.t0 + 10ms);
  ASSERT_TRUE(f.tx.pop());
  ASSERT_TRUE(f.tx.pop());
  s = f.tx.queue();
  EXPECT_EQ(s.queued_bytes, 0u);
  EXPECT_EQ(s.packets, 0u);
  EXPECT_FALSE(s.oldest_unsent);

  // A packet written after the queue emptied starts the age again.
  f.write(4, f.t0 + 500ms, 50);
  s = f.tx.queue();
  EXPECT_EQ(s.queued_bytes, 50u);
  EXPECT_EQ(s.oldest_unsent, f.t0 + 500ms);
}

TEST(StreamQueue, RefusedWritesLeaveNoTrace) {
  QueueFixture f;
  *f.keyed = false;
  EXPECT_FALSE(f.tx.write_rtp(kPt, 1, 0, f.t0, false, {}, true, bytes_of_size(100)));
  *f.keyed = true;
  EXPECT_FALSE(f.tx.write_rtp(kPt + 1, 1, 0, f.t0, false, {}, true, bytes_of_size(100)));
  const auto s = f.tx.queue();
  EXPECT_EQ(s.queued_bytes, 0u);
  EXPECT_EQ(s.packets, 0u);
  EXPECT_FALSE(s.oldest_unsent);
}

std::vector<std::uint16_t> resent_numbers(StreamTx& tx) {
  std::vector<std::uint16_t> out;
  while (auto r = tx.pop_retransmission())
    out.push_back(r->packet.seq);
  return out;
}

// A relay forwards an upstream repair on its own, lower number after higher ones have left; a viewer's NACK for
// any of them must still find it, the late one included.
TEST(StreamRetransmission, APacketSentAfterHigherNumbersIsFoundAsAreTheOthers) {
  QueueFixture f;
  auto send = [&](std::uint64_t seq, Instant at) {
    f.write(seq, at, 100);
    auto p = f.tx.pop();
    ASSERT_TRUE(p);
    f.tx.on_sent(std::move(*p), at);
  };
  const std::uint64_t base = 70000;  // past one wrap of the 16-bit number
  for (std::uint64_t n = 0; n < 20; ++n)
    if (n != 5) send(base + n, f.t0 + std::chrono::milliseconds(n));
  send(base + 5, f.t0 + 30ms);  // the repair
  const std::uint16_t asked[] = {static_cast<std::uint16_t>(base + 12), static_cast<std::uint16_t>(base + 5),
                                 static_cast<std::uint16_t>(base + 19), static_cast<std::uint16_t>(base + 1)};
  EXPECT_EQ(f.tx.on_nack(asked, f.t0 + 40ms, 5ms), 4u);
  EXPECT_EQ(resent_numbers(f.tx), std::vector<std::uint16_t>(std::begin(asked), std::end(asked)));

  // Still in order for what follows: a later number goes after the late one.
  send(base + 20, f.t0 + 50ms);
  const std::uint16_t later[] = {static_cast<std::uint16_t>(base + 20), static_cast<std::uint16_t>(base + 6)};
  EXPECT_EQ(f.tx.on_nack(later, f.t0 + 60ms, 5ms), 2u);
  EXPECT_EQ(resent_numbers(f.tx), std::vector<std::uint16_t>(std::begin(later), std::end(later)));
}

// The ratio cap weighs retransmissions against the media bytes of the last second, whether packets left one at a
// time or in bursts of one instant.
struct RatioCase {
  const char* name;
  std::vector<std::pair<std::chrono::milliseconds, std::size_t>> bursts;  // when, and how many 100-byte packets
  std::chrono::milliseconds nack_at;
  std::size_t asked;     // the newest this many are asked for
  std::size_t expected;  // at a cap of half the window's media, each resend costing 102 bytes
};

class RatioCap : public ::testing::TestWithParam<RatioCase> {};

TEST_P(RatioCap, CountsTheMediaOfTheLastSecond) {
  const auto& c = GetParam();
  QueueFixture f;
  f.tx.set_rtx_cache(100, 3s, 0.5f);
  std::uint64_t seq = 1000;
  for (const auto& [at, count] : c.bursts)
    for (std::size_t i = 0; i < count; ++i) {
      f.write(seq++, f.t0 + at, 100);
      auto p = f.tx.pop();
      ASSERT_TRUE(p);
      f.tx.on_sent(std::move(*p), f.t0 + at);
    }
  std::vector<std::uint16_t> asked;
  for (std::size_t i = 0; i < c.asked; ++i)
    asked.push_back(static_cast<std::uint16_t>(seq - 1 - i));
  EXPECT_EQ(f.tx.on_nack(asked, f.t0 + c.nack_at, 5ms), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    StreamRetransmission, RatioCap,
    ::testing::Values(RatioCase{"one_burst", {{0ms, 10}}, 10ms, 10, 4},
                      // The first burst left a second before the NACK: only the second counts.
                      RatioCase{"burst_out_of_the_window", {{0ms, 10}, {1010ms, 10}}, 1010ms, 10, 4},
                      RatioCase{"burst_just_inside", {{0ms, 10}, {500ms, 10}}, 999ms, 10, 9},
                      RatioCase{"bursts_of_one_instant_twice", {{0ms, 5}, {0ms, 5}, {20ms, 10}}, 30ms, 20, 9},
                      RatioCase{"spread",
                                {{0ms, 1},
                                 {150ms, 1},
                                 {300ms, 1},
                                 {450ms, 1},
                                 {600ms, 1},
                                 {750ms, 1},
                                 {900ms, 1},
                                 {1050ms, 1},
                                 {1200ms, 1},
                                 {1350ms, 1}},
                                1360ms,
                                7,
                                3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::rtc
