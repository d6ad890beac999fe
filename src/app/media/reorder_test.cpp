#include "app/media/reorder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "app/runtime/clock.hpp"

namespace zorvane::decode {
namespace {

using std::chrono::milliseconds;

// A packet whose payload is its own sequence number, so outputs can be read back.
RtpBytes packet(std::uint16_t seq) {
  std::uint8_t payload[2] = {static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq)};
  return build_rtp_packet(96, false, seq, 1000u + seq, 0x1234, payload);
}

std::uint16_t seq_of(const RtpBytes& p) {
  return static_cast<std::uint16_t>((p[2] << 8) | p[3]);
}

// One step of a case: a push of a sequence number, or the clock moving on followed by a timed release.
struct Push {
  std::uint16_t seq;
};
struct Advance {
  milliseconds by;
};
using Step = std::variant<Push, Advance>;

struct ReorderCase {
  const char* name;
  bool low_latency;
  std::vector<Step> steps;
  // What each step released, in order, one list per step.
  std::vector<std::vector<std::uint16_t>> released;
};

class ReorderCases : public ::testing::TestWithParam<ReorderCase> {};

TEST_P(ReorderCases, ReleaseInOrder) {
  const auto& c = GetParam();
  runtime::ManualClock clock;
  ReorderBuffer buffer;
  reorder_reset(buffer, c.low_latency);
  ASSERT_EQ(c.steps.size(), c.released.size());
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    std::vector<RtpBytes> out;
    if (const auto* push = std::get_if<Push>(&c.steps[i])) {
      out = reorder_push(buffer, packet(push->seq), clock.now());
    } else {
      clock.advance(std::get<Advance>(c.steps[i]).by);
      reorder_release_due(buffer, clock.now(), out);
    }
    std::vector<std::uint16_t> got;
    for (const auto& p : out)
      got.push_back(seq_of(p));
    EXPECT_EQ(got, c.released[i]) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reorder, ReorderCases,
    ::testing::Values(
        ReorderCase{
            "wrap_is_consecutive", false, {Push{65534}, Push{65535}, Push{0}, Push{1}}, {{65534}, {65535}, {0}, {1}}},
        ReorderCase{"swapped_pair_waits_then_both", false, {Push{10}, Push{12}, Push{11}}, {{10}, {}, {11, 12}}},
        ReorderCase{"gap_waits_until_wait_passed",
                    false,
                    {Push{10}, Push{12}, Advance{milliseconds(199)}, Advance{milliseconds(1)}},
                    {{10}, {}, {}, {12}}},
        ReorderCase{"given_up_packet_passes_late_once",
                    false,
                    {Push{10}, Push{12}, Advance{milliseconds(200)}, Push{11}, Push{11}, Push{13}},
                    {{10}, {}, {12}, {11}, {}, {13}}},
        ReorderCase{"low_latency_drops_late_packets",
                    true,
                    {Push{10}, Push{12}, Advance{milliseconds(7)}, Advance{milliseconds(1)}, Push{11}},
                    {{10}, {}, {}, {12}, {}}},
        ReorderCase{"jump_beyond_4096_flushes", false, {Push{99}, Push{101}, Push{4197}}, {{99}, {}, {101, 4197}}},
        ReorderCase{"jump_of_exactly_4096_waits", false, {Push{99}, Push{101}, Push{4196}}, {{99}, {}, {}}},
        ReorderCase{
            "duplicate_of_waiting_replaces", false, {Push{10}, Push{12}, Push{12}, Push{11}}, {{10}, {}, {}, {11, 12}}},
        ReorderCase{"duplicate_of_released_dropped", false, {Push{10}, Push{11}, Push{10}}, {{10}, {11}, {}}},
        ReorderCase{"older_than_first_dropped", false, {Push{500}, Push{499}}, {{500}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reorder, ShortPacketPassesAndLeavesTheStateAlone) {
  runtime::ManualClock clock;
  ReorderBuffer buffer;
  reorder_push(buffer, packet(10), clock.now());
  auto out = reorder_push(buffer, RtpBytes{1, 2, 3}, clock.now());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (RtpBytes{1, 2, 3}));
  EXPECT_EQ(buffer.next, kFirstExtendedBase + 11);
  EXPECT_TRUE(buffer.pending.empty());
}

TEST(Reorder, DuplicateStillWaitingIsReplacedByTheNewBytes) {
  runtime::ManualClock clock;
  ReorderBuffer buffer;
  reorder_push(buffer, packet(10), clock.now());
  reorder_push(buffer, packet(12), clock.now());
  RtpBytes other = build_rtp_packet(96, true, 12, 7, 0x1234, std::vector<std::uint8_t>{9, 9, 9});
  reorder_push(buffer, other, clock.now());
  auto out = reorder_push(buffer, packet(11), clock.now());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], other);
}

TEST(Reorder, MoreThanMaxPendingBehindAGapIsGivenUpAtOnce) {
  // With the usual 4096 a jump check empties the buffer first; a smaller bound shows the rule on its own.
  runtime::ManualClock clock;
  ReorderBuffer buffer;
  buffer.max_pending = 3;
  reorder_push(buffer, packet(0), clock.now());
  std::size_t released = 0;
  for (std::uint16_t s = 2; s <= 4; ++s)
    released += reorder_push(buffer, packet(s), clock.now()).size();
  EXPECT_EQ(released, 0u);
  auto out = reorder_push(buffer, packet(5), clock.now());
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(seq_of(out.front()), 2);
  EXPECT_TRUE(buffer.skipped.contains(kFirstExtendedBase + 1));
}

TEST(Reorder, AFullWindowOf4096WaitsAndTheNextNumberIsAJump) {
  runtime::ManualClock clock;
  ReorderBuffer buffer;
  reorder_push(buffer, packet(0), clock.now());
  std::size_t released = 0;
  for (std::uint16_t s = 2; s <= 4097; ++s)
    released += reorder_push(buffer, packet(s), clock.now()).size();
  EXPECT_EQ(released, 0u);
  EXPECT_EQ(buffer.pending.size(), 4096u);
  auto out = reorder_push(buffer, packet(4098), clock.now());
  EXPECT_EQ(out.size(), 4097u);
  EXPECT_EQ(buffer.next, kFirstExtendedBase + 4099);
}

TEST(Reorder, DeadlineIsTheOldestArrivalPlusTheWait) {
  runtime::ManualClock clock;
  ReorderBuffer buffer;
  EXPECT_EQ(reorder_next_deadline(buffer), std::nullopt);
  reorder_push(buffer, packet(10), clock.now());
  auto first_wait = clock.now();
  reorder_push(buffer, packet(12), clock.now());
  clock.advance(milliseconds(50));
  reorder_push(buffer, packet(13), clock.now());
  EXPECT_EQ(reorder_next_deadline(buffer), first_wait + milliseconds(200));

  ReorderBuffer idle;
  std::vector<const ReorderBuffer*> streams{&buffer, &idle};
  auto start = clock.now() + std::chrono::seconds(1);
  EXPECT_EQ(
      earliest_reorder_deadline(streams, start, [](const ReorderBuffer* b) -> const ReorderBuffer& { return *b; }),
      first_wait + milliseconds(200));
  auto sooner = clock.now();
  EXPECT_EQ(
      earliest_reorder_deadline(streams, sooner, [](const ReorderBuffer* b) -> const ReorderBuffer& { return *b; }),
      sooner);
}

TEST(Reorder, SkippedNumbersAreForgottenBeyond4096) {
  runtime::ManualClock clock;
  ReorderBuffer buffer;
  reorder_push(buffer, packet(10), clock.now());
  reorder_push(buffer, packet(12), clock.now());
  clock.advance(milliseconds(200));
  std::vector<RtpBytes> out;
  reorder_release_due(buffer, clock.now(), out);
  ASSERT_TRUE(buffer.skipped.contains(kFirstExtendedBase + 11));
  // Walk on in steps small enough not to count as a jump, with one more gap far ahead.
  for (std::uint16_t s = 13; s < 4200; ++s)
    reorder_push(buffer, packet(s), clock.now());
  reorder_push(buffer, packet(4201), clock.now());
  clock.advance(milliseconds(200));
  reorder_release_due(buffer, clock.now(), out);
  EXPECT_FALSE(buffer.skipped.contains(kFirstExtendedBase + 11));
  EXPECT_TRUE(buffer.skipped.contains(kFirstExtendedBase + 4200));
}

TEST(Reorder, ResetStartsAfresh) {
  runtime::ManualClock clock;
  ReorderBuffer buffer;
  reorder_push(buffer, packet(10), clock.now());
  reorder_push(buffer, packet(12), clock.now());
  reorder_reset(buffer, true);
  EXPECT_EQ(buffer.next, std::nullopt);
  EXPECT_TRUE(buffer.pending.empty());
  EXPECT_FALSE(buffer.track_skipped);
  EXPECT_EQ(buffer.wait, milliseconds(8));
  reorder_reset(buffer, false);
  EXPECT_TRUE(buffer.track_skipped);
  EXPECT_EQ(buffer.wait, milliseconds(200));
  EXPECT_EQ(buffer.max_pending, 4096u);
}

TEST(RtpPacket, HeaderLayout) {
  std::vector<std::uint8_t> payload{0xaa, 0xbb};
  auto p = build_rtp_packet(111, true, 0x1234, 0x01020304, 0xa0b0c0d0, payload);
  EXPECT_EQ(p, (RtpBytes{0x80, 0x80 | 111, 0x12, 0x34, 1, 2, 3, 4, 0xa0, 0xb0, 0xc0, 0xd0, 0xaa, 0xbb}));
  EXPECT_EQ(build_rtp_packet(96, false, 0, 0, 0, {})[1], 96);
}

}  // namespace
}  // namespace zorvane::decode
