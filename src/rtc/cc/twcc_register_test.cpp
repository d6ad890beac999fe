#include <gtest/gtest.h>

#include <chrono>

#include "rtc/cc/twcc_receiver.hpp"
#include "rtc/cc/twcc_send_register.hpp"
#include "rtc/rtp/twcc_feedback.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;

const Instant kTwccRegisterT0 = Instant{} + 1000s;

// Feedback as it crosses the wire.
TwccFeedback over_the_wire(const TwccFeedback& fb) {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(write_twcc_feedback(bytes, fb));
  auto back = parse_twcc_feedback(bytes);
  EXPECT_TRUE(back);
  return *back;
}

struct Flow {
  TwccSendRegister sender;
  TwccReceiver receiver{0xabc};
  std::vector<PacketResult> results;

  std::uint16_t send(Instant at, std::size_t bytes = 1000) { return sender.on_send(at, bytes); }
  void arrive(Instant at, std::uint16_t seq) { receiver.on_packet(at, seq, 0x1234); }
  std::vector<TwccFeedback> flush(Instant now) {
    auto fbs = receiver.poll_feedback(now);
    for (const auto& fb : fbs) {
      auto r = sender.on_feedback(over_the_wire(fb));
      results.insert(results.end(), r.begin(), r.end());
    }
    return fbs;
  }
};

Duration arrival_gap(const PacketResult& a, const PacketResult& b) {
  return *b.arrival - *a.arrival;
}

void expect_near(Duration actual, Duration expected) {
  EXPECT_LE(std::chrono::abs(actual - expected), 250us)
      << std::chrono::duration_cast<std::chrono::microseconds>(actual).count() << " us vs "
      << std::chrono::duration_cast<std::chrono::microseconds>(expected).count() << " us";
}

TEST(TwccRegister, MatchesFeedbackToSentPacketsWithArrivalSpacing) {
  Flow f;
  std::vector<std::uint16_t> seqs;
  std::vector<Instant> arrivals;
  for (int i = 0; i < 10; ++i) {
    const Instant sent = kTwccRegisterT0 + i * 3ms;
    seqs.push_back(f.send(sent, 1000 + i));
    if (i == 4 || i == 5) continue;  // lost on the way
    const Instant arrival = sent + 40ms + (i % 3) * 1700us;
    arrivals.push_back(arrival);
    f.arrive(arrival, seqs.back());
  }
  EXPECT_EQ(seqs.front(), 0);
  auto fbs = f.flush(kTwccRegisterT0 + 200ms);
  ASSERT_EQ(fbs.size(), 1u);
  EXPECT_EQ(fbs[0].base_seq, 0);
  EXPECT_EQ(fbs[0].sender_ssrc, 0xabcu);
  EXPECT_EQ(fbs[0].media_ssrc, 0x1234u);
  ASSERT_EQ(f.results.size(), 10u);
  std::size_t a = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    const auto& r = f.results[i];
    EXPECT_EQ(r.sent, kTwccRegisterT0 + static_cast<int>(i) * 3ms);
    EXPECT_EQ(r.bytes, 1000 + i);
    EXPECT_EQ(r.arrival.has_value(), i != 4 && i != 5) << i;
    if (r.arrival && i > 0 && f.results[i - 1].arrival) {
      expect_near(arrival_gap(f.results[i - 1], r), arrivals[a] - arrivals[a - 1]);
    }
    if (r.arrival) ++a;
  }
  // Lost packets are the gap between two arrivals: the spacing over them still adds up.
  expect_near(arrival_gap(f.results[3], f.results[6]), arrivals[4] - arrivals[3]);
}

TEST(TwccRegister, FollowsSequenceNumbersAcrossTheWrap) {
  Flow f;
  for (int i = 0; i < 65530; ++i)
    f.send(kTwccRegisterT0);  // only the newest 32768 are kept
  std::vector<std::uint16_t> seqs;
  for (int i = 0; i < 12; ++i) {
    seqs.push_back(f.send(kTwccRegisterT0 + 1s + i * 1ms, 500));
    f.arrive(kTwccRegisterT0 + 1s + 20ms + i * 1ms, seqs.back());
  }
  EXPECT_EQ(seqs.front(), 65530);
  EXPECT_EQ(seqs.back(), 5);
  auto fbs = f.flush(kTwccRegisterT0 + 2s);
  ASSERT_EQ(fbs.size(), 1u);
  EXPECT_EQ(fbs[0].base_seq, 65530);
  ASSERT_EQ(f.results.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(f.results[i].sent, kTwccRegisterT0 + 1s + static_cast<int>(i) * 1ms);
    ASSERT_TRUE(f.results[i].arrival);
    if (i > 0) {
      EXPECT_EQ(f.results[i].seq, f.results[i - 1].seq + 1);
      expect_near(arrival_gap(f.results[i - 1], f.results[i]), 1ms);
    }
  }
}

TEST(TwccRegister, ReorderedArrivalsGiveNegativeDeltas) {
  Flow f;
  const auto s0 = f.send(kTwccRegisterT0), s1 = f.send(kTwccRegisterT0 + 1ms), s2 = f.send(kTwccRegisterT0 + 2ms);
  f.arrive(kTwccRegisterT0 + 30ms, s0);
  f.arrive(kTwccRegisterT0 + 35ms, s2);
  f.arrive(kTwccRegisterT0 + 37ms, s1);  // overtaken by s2
  auto fbs = f.flush(kTwccRegisterT0 + 200ms);
  ASSERT_EQ(fbs.size(), 1u);
  ASSERT_EQ(fbs[0].packets.size(), 3u);
  EXPECT_EQ(fbs[0].packets[1], 28);  // 7 ms after s0
  EXPECT_EQ(fbs[0].packets[2], -8);  // 2 ms before s1
  ASSERT_EQ(f.results.size(), 3u);
  expect_near(arrival_gap(f.results[0], f.results[1]), 7ms);
  expect_near(arrival_gap(f.results[0], f.results[2]), 5ms);
}

TEST(TwccRegister, ReportsEachPacketOnceAndLateArrivalsAfterALoss) {
  TwccSendRegister sender;
  for (int i = 0; i < 4; ++i)
    sender.on_send(kTwccRegisterT0 + i * 1ms, 100);
  TwccFeedback fb{1, 2, 0, 10, 0, {4, std::nullopt, 4, std::nullopt}};
  auto first = sender.on_feedback(fb);
  ASSERT_EQ(first.size(), 4u);
  EXPECT_FALSE(first[1].arrival);
  // The same feedback again (duplicated on the way) says nothing new.
  EXPECT_TRUE(sender.on_feedback(fb).empty());
  // A later report from packet 1 on: it did arrive after all, 2 again, 3 still missing, 4 to 9 never sent.
  TwccFeedback later{1, 2, 1, 11, 1, {4, 4, std::nullopt, 4, 4, 4, 4, 4, 4}};
  auto second = sender.on_feedback(later);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].seq, first[1].seq);
  ASSERT_TRUE(second[0].arrival);
  // On the same clock as the first report: one reference unit later, the same 1 ms past it.
  EXPECT_EQ(*second[0].arrival - *first[0].arrival, 64ms);
}

TEST(TwccRegister, UnwrapsTheReferenceTime) {
  TwccSendRegister sender;
  sender.on_send(kTwccRegisterT0, 100);
  sender.on_send(kTwccRegisterT0 + 1ms, 100);
  auto a = sender.on_feedback(TwccFeedback{1, 2, 0, 0xffffff, 0, {0}});
  auto b = sender.on_feedback(TwccFeedback{1, 2, 1, 0x000001, 1, {0}});
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(*b[0].arrival - *a[0].arrival, 2 * 64ms);
}

TEST(TwccReceiver, SendsAtItsIntervalOnlyWhenSomethingArrived) {
  TwccReceiver rx(1, 100ms);
  EXPECT_FALSE(rx.next_timeout());
  EXPECT_TRUE(rx.poll_feedback(kTwccRegisterT0).empty());
  rx.on_packet(kTwccRegisterT0, 10, 5);
  ASSERT_TRUE(rx.next_timeout());
  EXPECT_EQ(*rx.next_timeout(), kTwccRegisterT0 + 100ms);
  EXPECT_TRUE(rx.poll_feedback(kTwccRegisterT0 + 99ms).empty());
  auto first = rx.poll_feedback(kTwccRegisterT0 + 100ms);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(rx.next_timeout());
  rx.on_packet(kTwccRegisterT0 + 120ms, 11, 5);
  EXPECT_EQ(*rx.next_timeout(), kTwccRegisterT0 + 200ms);
  auto second = rx.poll_feedback(kTwccRegisterT0 + 200ms);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].base_seq, 11);
  EXPECT_EQ(second[0].feedback_count, static_cast<std::uint8_t>(first[0].feedback_count + 1));
}

TEST(TwccReceiver, IgnoresDuplicatesAndPacketsAlreadyReported) {
  TwccReceiver rx(1);
  rx.on_packet(kTwccRegisterT0, 100, 5);
  rx.on_packet(kTwccRegisterT0 + 2ms, 102, 5);
  rx.on_packet(kTwccRegisterT0 + 3ms, 102, 5);  // duplicate
  auto fbs = rx.poll_feedback(kTwccRegisterT0 + 1s);
  ASSERT_EQ(fbs.size(), 1u);
  EXPECT_EQ(fbs[0].packets, (std::vector<std::optional<std::int16_t>>{0, std::nullopt, 8}));
  rx.on_packet(kTwccRegisterT0 + 1100ms, 101, 5);  // reported missing already
  EXPECT_FALSE(rx.next_timeout());
  rx.on_packet(kTwccRegisterT0 + 1101ms, 103, 5);
  fbs = rx.poll_feedback(kTwccRegisterT0 + 2s);
  ASSERT_EQ(fbs.size(), 1u);
  EXPECT_EQ(fbs[0].base_seq, 103);
  EXPECT_EQ(fbs[0].packets.size(), 1u);
}

TEST(TwccReceiver, SplitsWhereADeltaDoesNotFit) {
  Flow f;
  const auto s0 = f.send(kTwccRegisterT0), s1 = f.send(kTwccRegisterT0 + 1ms), s2 = f.send(kTwccRegisterT0 + 2ms);
  f.arrive(kTwccRegisterT0 + 10ms, s0);
  f.arrive(kTwccRegisterT0 + 10s, s1);  // 10 s later: beyond a 16-bit count of 250 µs ticks
  f.arrive(kTwccRegisterT0 + 10s + 1ms, s2);
  auto fbs = f.flush(kTwccRegisterT0 + 11s);
  ASSERT_EQ(fbs.size(), 2u);
  EXPECT_EQ(fbs[0].packets.size(), 1u);
  EXPECT_EQ(fbs[1].base_seq, s1);
  ASSERT_EQ(f.results.size(), 3u);
  expect_near(arrival_gap(f.results[0], f.results[1]), 10s - 10ms);
  expect_near(arrival_gap(f.results[1], f.results[2]), 1ms);
}

TEST(TwccReceiver, KeepsEachFeedbackInsideOneDatagram) {
  TwccReceiver rx(1);
  // 3000 packets in one interval, every other one lost, with deltas that need two bytes.
  for (int i = 0; i < 3000; ++i)
    if (i % 2 == 0) rx.on_packet(kTwccRegisterT0 + i * 70ms, static_cast<std::uint16_t>(i), 5);
  auto fbs = rx.poll_feedback(kTwccRegisterT0 + 300s);
  ASSERT_GT(fbs.size(), 1u);
  std::size_t statuses = 0;
  std::uint16_t expect_base = 0;
  for (const auto& fb : fbs) {
    EXPECT_LE(twcc_feedback_size(fb), 1200u);
    EXPECT_EQ(fb.base_seq, expect_base);
    expect_base = static_cast<std::uint16_t>(expect_base + fb.packets.size());
    statuses += fb.packets.size();
  }
  EXPECT_EQ(statuses, 2999u);
}

}  // namespace
}  // namespace zorvane::rtc
