#include "rtc/cc/pacer.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;

const Instant kPacerT0 = Instant{} + 1000s;

struct Packet {
  PacketClass cls;
  std::size_t bytes;
  Instant enqueued;
};

struct Released {
  Packet packet;
  Instant at;
};

// The caller's side: a queue per class, as the engine keeps them.
class Queues {
 public:
  void push(PacketClass c, std::size_t bytes, Instant at) {
    q_[static_cast<std::size_t>(c)].push_back({c, bytes, at});
    queued_ += bytes;
  }
  Packet pop(PacketClass c) {
    auto& q = q_[static_cast<std::size_t>(c)];
    Packet p = q.front();
    q.pop_front();
    queued_ -= p.bytes;
    return p;
  }
  bool empty() const { return queued_ == 0; }
  PacerBacklog backlog() const {
    PacerBacklog b;
    for (std::size_t i = 0; i < kPacketClasses; ++i)
      if (!q_[i].empty()) {
        b.next_bytes[i] = q_[i].front().bytes;
        if (!b.oldest || q_[i].front().enqueued < *b.oldest) b.oldest = q_[i].front().enqueued;
      }
    b.queued_bytes = queued_;
    return b;
  }

 private:
  std::deque<Packet> q_[kPacketClasses];
  std::size_t queued_ = 0;
};

void push_keyframe(Queues& q, Instant at) {
  for (std::size_t left = 200'000; left > 0;) {
    const std::size_t b = std::min<std::size_t>(1200, left);
    q.push(PacketClass::Video, b, at);
    left -= b;
  }
}

// Runs the pacer from `kT0`, waking only when it or the audio source asks to, with a 160-byte audio packet every
// 20 ms during the first second.
std::vector<Released> pacer_run(Pacer& pacer, Queues& q) {
  std::vector<Released> out;
  Instant now = kPacerT0;
  Instant next_audio = kPacerT0;
  const Instant audio_end = kPacerT0 + 1s;
  for (int guard = 0; guard < 100'000; ++guard) {
    if (next_audio < audio_end && now >= next_audio) {
      q.push(PacketClass::Audio, 160, next_audio);
      next_audio += 20ms;
    }
    while (auto c = pacer.next(now, q.backlog())) {
      Packet p = q.pop(*c);
      pacer.on_sent(now, *c, p.bytes);
      out.push_back({p, now});
    }
    std::optional<Instant> wake = pacer.next_timeout(now, q.backlog());
    if (next_audio < audio_end && (!wake || next_audio < *wake)) wake = next_audio;
    if (!wake) break;
    EXPECT_GE(*wake, now);
    now = std::max(*wake, now + 1ns);
  }
  EXPECT_TRUE(q.empty());
  return out;
}

TEST(Pacer, KeepsAudioAheadOfAKeyframeBurstAndSpreadsItAtThePacingRate) {
  constexpr double kRate = 2.5e6;
  Pacer pacer(PacerMode::LeakyBucket, kRate);
  Queues q;
  push_keyframe(q, kPacerT0);
  const auto out = pacer_run(pacer, q);

  Instant last_video{};
  int audio = 0;
  for (const auto& r : out) {
    if (r.packet.cls == PacketClass::Audio) {
      ++audio;
      EXPECT_EQ(r.at, r.packet.enqueued) << "audio waited behind video";
    } else {
      last_video = r.at;
    }
  }
  EXPECT_EQ(audio, 50);
  // 200 kB at 2.5 Mbit/s, audio's bytes counted too: about 660 ms, not at once and not slower.
  EXPECT_GT(last_video - kPacerT0, 620ms);
  EXPECT_LT(last_video - kPacerT0, 700ms);
  // No 20 ms stretch carries more than the rate allows plus one burst allowance and one packet.
  const double allowed = kRate / 8 * 0.020 + kRate / 8 * 0.005 + 1200;
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::size_t bytes = 0;
    for (std::size_t j = i; j < out.size() && out[j].at < out[i].at + 20ms; ++j)
      bytes += out[j].packet.bytes;
    ASSERT_LE(static_cast<double>(bytes), allowed) << "burst at " << (out[i].at - kPacerT0).count() << " ns";
  }
}

TEST(Pacer, NullPacerSendsTheBurstAtOnceButAudioFirst) {
  Pacer pacer(PacerMode::Null);
  Queues q;
  push_keyframe(q, kPacerT0);
  const auto out = pacer_run(pacer, q);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().packet.cls, PacketClass::Audio);
  for (const auto& r : out) {
    if (r.packet.cls == PacketClass::Video) {
      EXPECT_EQ(r.at, kPacerT0);
    }
  }
}

TEST(Pacer, RepairsOnlySendsTheBurstAtOnceAndRetransmissionsBehindItsBytes) {
  constexpr double kRate = 2.5e6;
  Pacer pacer(PacerMode::RepairsOnly, kRate);
  Queues q;
  push_keyframe(q, kPacerT0);
  q.push(PacketClass::Retransmission, 1200, kPacerT0);
  const auto out = pacer_run(pacer, q);
  std::optional<Instant> repaired;
  for (const auto& r : out) {
    if (r.packet.cls == PacketClass::Video) {
      EXPECT_EQ(r.at, kPacerT0);
    }
    if (r.packet.cls == PacketClass::Retransmission) repaired = r.at;
  }
  // 200 kB at 2.5 Mbit/s is 640 ms of budget; the retransmission waits until it has drained to one burst.
  ASSERT_TRUE(repaired);
  EXPECT_GT(*repaired - kPacerT0, 450ms);
}

TEST(Pacer, WaitsForTheBudgetAndNamesTheInstant) {
  Pacer pacer(PacerMode::LeakyBucket, 1e6);
  Queues q;
  q.push(PacketClass::Video, 1200, kPacerT0);
  ASSERT_EQ(pacer.next(kPacerT0, q.backlog()), PacketClass::Video);
  pacer.on_sent(kPacerT0, PacketClass::Video, 10'000);  // a large packet spends the budget
  EXPECT_FALSE(pacer.next(kPacerT0, q.backlog()));
  q.push(PacketClass::Audio, 100, kPacerT0);
  EXPECT_EQ(pacer.next(kPacerT0, q.backlog()), PacketClass::Audio);  // audio is never held
  q.pop(PacketClass::Audio);
  // (10000 - 625 bytes of allowance) at 125000 bytes/s.
  auto wake = pacer.next_timeout(kPacerT0, q.backlog());
  ASSERT_TRUE(wake);
  EXPECT_GT(*wake - kPacerT0, 74ms);
  EXPECT_LT(*wake - kPacerT0, 76ms);
  EXPECT_FALSE(pacer.next(*wake - 1ms, q.backlog()));
  EXPECT_EQ(pacer.next(*wake, q.backlog()), PacketClass::Video);
}

TEST(Pacer, RaisesTheRateSoNothingWaitsMuchBeyondTwoSeconds) {
  Pacer pacer(PacerMode::LeakyBucket, 100'000);  // 500 kB would take 40 s at this rate
  Queues q;
  for (int i = 0; i < 500; ++i)
    q.push(PacketClass::Video, 1000, kPacerT0);
  Instant now = kPacerT0, last{};
  for (int guard = 0; guard < 100'000 && !q.empty(); ++guard) {
    while (auto c = pacer.next(now, q.backlog())) {
      pacer.on_sent(now, *c, q.pop(*c).bytes);
      last = now;
    }
    if (auto wake = pacer.next_timeout(now, q.backlog())) now = std::max(*wake, now + 1ns);
  }
  EXPECT_TRUE(q.empty());
  EXPECT_GT(last - kPacerT0, 1500ms);
  EXPECT_LT(last - kPacerT0, 2050ms);
}

struct PriorityCase {
  const char* name;
  std::vector<PacketClass> waiting;
  std::optional<PacketClass> first;
};

class PacerPriority : public ::testing::TestWithParam<std::tuple<PacerMode, PriorityCase>> {};

TEST_P(PacerPriority, ReleasesTheHighestClassFirst) {
  const auto& [mode, c] = GetParam();
  Pacer pacer(mode, 1e6);
  PacerBacklog b;
  for (auto cls : c.waiting) {
    b.set(cls, 500);
    b.queued_bytes += 500;
  }
  EXPECT_EQ(pacer.next(kPacerT0, b), c.first);
}

INSTANTIATE_TEST_SUITE_P(
    Pacer, PacerPriority,
    ::testing::Combine(
        ::testing::Values(PacerMode::Null, PacerMode::LeakyBucket),
        ::testing::Values(
            PriorityCase{"audio_over_everything",
                         {PacketClass::Padding, PacketClass::Video, PacketClass::Retransmission, PacketClass::Audio},
                         PacketClass::Audio},
            PriorityCase{"retransmission_over_video",
                         {PacketClass::Padding, PacketClass::Video, PacketClass::Retransmission},
                         PacketClass::Retransmission},
            PriorityCase{"video_over_padding", {PacketClass::Padding, PacketClass::Video}, PacketClass::Video},
            PriorityCase{"padding_alone", {PacketClass::Padding}, PacketClass::Padding},
            PriorityCase{"nothing", {}, std::nullopt})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == PacerMode::Null ? "null_" : "leaky_") +
             std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace zorvane::rtc
