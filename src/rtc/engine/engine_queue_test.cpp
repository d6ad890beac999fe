// A send stream's queue as the engine drains it: what waits, since when.
#include <gtest/gtest.h>

#include "rtc/engine/engine.hpp"
#include "rtc/engine/test_loopback.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;
using testing::Loopback;
using testing::payload_of;
using testing::wire_rtp;

constexpr std::uint8_t kEngineQueueVp8 = 96;

// Polls `e` until one RTP packet of `ssrc` leaves; false when it yields a wake-up first.
bool next_media_packet_leaves(Engine& e, std::uint32_t ssrc) {
  for (;;) {
    auto out = e.poll_output();
    if (!out) return false;
    if (std::holds_alternative<Wake>(*out)) return false;
    if (auto* t = std::get_if<Transmit>(&*out))
      if (auto w = wire_rtp(*t); w && w->ssrc == ssrc) return true;
  }
}

TEST(EngineQueue, SnapshotAgesWhilePacketsWaitAndResetsAsTheyLeave) {
  Loopback net;
  Mid video;
  net.negotiate([&](SdpChanges& c) { video = c.add_media(MediaKind::Video, Direction::SendOnly); });
  ASSERT_TRUE(net.run_until([&] { return net.connected(); }, 10s));
  StreamTx* tx = net.a().stream_tx(video);
  ASSERT_NE(tx, nullptr);
  Engine& a = net.a();
  const Instant t0 = net.now();
  auto age = [&](Instant now) { return now - *tx->queue().oldest_unsent; };

  // Written while the engine is not asked for output: the packets wait, and the oldest one grows older.
  ASSERT_TRUE(tx->write_rtp(kEngineQueueVp8, 1, 0, t0, false, {}, true, payload_of(1, 500)));
  ASSERT_TRUE(a.handle_timeout(t0 + 20ms));
  ASSERT_TRUE(tx->write_rtp(kEngineQueueVp8, 2, 1800, t0 + 20ms, false, {}, true, payload_of(2, 700)));
  EXPECT_EQ(age(t0 + 20ms), 20ms);
  ASSERT_TRUE(a.handle_timeout(t0 + 45ms));
  auto s = tx->queue();
  EXPECT_EQ(s.queued_bytes, 1200u);
  EXPECT_EQ(s.packets, 2u);
  EXPECT_EQ(age(t0 + 45ms), 45ms);

  // The first leaves: the second is now the oldest.
  ASSERT_TRUE(next_media_packet_leaves(a, tx->ssrc()));
  s = tx->queue();
  EXPECT_EQ(s.queued_bytes, 700u);
  EXPECT_EQ(s.packets, 1u);
  EXPECT_EQ(age(t0 + 45ms), 25ms);
  ASSERT_TRUE(next_media_packet_leaves(a, tx->ssrc()));
  s = tx->queue();
  EXPECT_EQ(s.queued_bytes, 0u);
  EXPECT_FALSE(s.oldest_unsent);
  EXPECT_FALSE(next_media_packet_leaves(a, tx->ssrc()));

  // The next write starts from its own instant.
  ASSERT_TRUE(tx->write_rtp(kEngineQueueVp8, 3, 3600, t0 + 60ms, false, {}, true, payload_of(3, 300)));
  EXPECT_EQ(tx->queue().oldest_unsent, t0 + 60ms);
  EXPECT_EQ(tx->queue().queued_bytes, 300u);
}

}  // namespace
}  // namespace zorvane::rtc
