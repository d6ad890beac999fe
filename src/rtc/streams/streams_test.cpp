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

}  // namespace
}  // namespace zorvane::rtc
