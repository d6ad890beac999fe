// The receive side's stream arithmetic on its own: which numbers are missing and when they are asked for, which
// arrivals count, and the fields of the reception report built from them.
#include "rtc/streams/receive_register.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc/streams/streams.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;

const Instant kReceiveRegisterT0 = Instant{} + 100s;

std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t end) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t s = first; s < end; ++s)
    out.push_back(s);
  return out;
}

struct NackCase {
  const char* name;
  std::size_t window;
  // Extended numbers in arrival order, all at kT0.
  std::vector<std::uint64_t> arrivals;
  // When the NACK timer is asked, after kT0.
  Duration at;
  std::vector<std::uint64_t> due;
};

class NackTracking : public ::testing::TestWithParam<NackCase> {};

TEST_P(NackTracking, AsksForWhatIsMissingOnceReorderingIsWaitedOut) {
  NackTracker tracker(GetParam().window);
  std::optional<std::uint64_t> max;
  for (auto seq : GetParam().arrivals) {
    tracker.on_arrival(kReceiveRegisterT0, seq, max);
    if (!max || seq > *max) max = seq;
  }
  EXPECT_EQ(tracker.due(kReceiveRegisterT0 + GetParam().at, std::nullopt), GetParam().due);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, NackTracking,
    ::testing::Values(NackCase{"in_order", 512, {10, 11, 12}, 10ms, {}},
                      NackCase{"gap_waits_for_reordering", 512, {10, 12}, 5ms, {}},
                      NackCase{"gap_after_reordering", 512, {10, 12}, 10ms, {11}},
                      NackCase{"late_arrival_fills_the_gap", 512, {10, 12, 11}, 10ms, {}},
                      NackCase{"several_gaps", 512, {10, 12, 15}, 10ms, {11, 13, 14}},
                      NackCase{"sequence_wrap", 512, {65534, 65537}, 10ms, {65535, 65536}},
                      // Only the numbers the window still covers are tracked.
                      NackCase{"gap_wider_than_the_window", 100, {10, 300}, 10ms, range(201, 300)},
                      NackCase{"window_slides_past_an_old_gap", 100, {10, 12, 200}, 10ms, range(101, 200)},
                      NackCase{"older_than_the_window_changes_nothing", 100, {300, 150}, 10ms, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NackTracking, RepeatsAreSpacedByTheRoundTripAndStopAfterTheirTries) {
  NackTracker tracker(512);
  tracker.on_arrival(kReceiveRegisterT0, 10, std::nullopt);
  tracker.on_arrival(kReceiveRegisterT0, 12, 10);
  Instant now = kReceiveRegisterT0 + 10ms;
  EXPECT_EQ(tracker.due(now, 50ms), std::vector<std::uint64_t>{11});
  EXPECT_TRUE(tracker.due(now + 49ms, 50ms).empty());
  EXPECT_EQ(tracker.next_due(50ms), now + 50ms);
  int tries = 1;
  for (int i = 0; i < 20; ++i) {
    now += 50ms;
    tries += static_cast<int>(tracker.due(now, 50ms).size());
  }
  EXPECT_EQ(tries, NackTracker::kMaxTries);
  EXPECT_EQ(tracker.missing(), 0u);
}

struct RegisterCase {
  const char* name;
  std::size_t window;
  std::vector<std::uint64_t> seqs;
  // Whether each number counted as new.
  std::vector<bool> recorded;
};

class ReceiveRegisterRecord : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(ReceiveRegisterRecord, CountsEachNumberOnceWithinTheWindow) {
  ReceiveRegister reg(GetParam().window);
  std::vector<bool> recorded;
  for (auto s : GetParam().seqs)
    recorded.push_back(reg.record(s));
  EXPECT_EQ(recorded, GetParam().recorded);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ReceiveRegisterRecord,
    ::testing::Values(RegisterCase{"in_order", 8, {1, 2, 3}, {true, true, true}},
                      RegisterCase{"duplicate", 8, {5, 6, 5}, {true, true, false}},
                      RegisterCase{"reordered_within_the_window", 8, {1, 20, 13}, {true, true, true}},
                      RegisterCase{"as_old_as_the_window", 8, {1, 20, 12}, {true, true, false}},
                      // The jump clears the slot that 1 shared with 9, yet 1 stays too old to count.
                      RegisterCase{"slot_reused_after_a_jump", 8, {1, 9, 1}, {true, true, false}},
                      RegisterCase{"late_number_within_the_window", 8, {1, 4, 12, 7}, {true, true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReportCase {
  const char* name;
  // Reported once before the block under test, which covers `seqs` alone.
  std::vector<std::uint16_t> before;
  std::vector<std::uint16_t> seqs;
  std::uint8_t fraction_lost;
  std::int32_t cumulative_lost;
  std::uint32_t highest_seq;
};

class ReceptionReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReceptionReport, FieldsFollowWhatArrived) {
  StreamRx rx(Mid("0"), std::nullopt, 1234, 512);
  rx.set_nack_enabled(false);
  const auto take = [&](const std::vector<std::uint16_t>& seqs) {
    for (auto s : seqs)
      (void)rx.accept(s, 100, kReceiveRegisterT0, 0, 90000, false);
  };
  take(GetParam().before);
  if (!GetParam().before.empty()) {
    ASSERT_TRUE(rx.report(kReceiveRegisterT0));
  }
  take(GetParam().seqs);
  auto b = rx.report(kReceiveRegisterT0);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->ssrc, 1234u);
  EXPECT_EQ(b->fraction_lost, GetParam().fraction_lost);
  EXPECT_EQ(b->cumulative_lost, GetParam().cumulative_lost);
  EXPECT_EQ(b->highest_seq, GetParam().highest_seq);
}

std::vector<std::uint16_t> numbers(std::initializer_list<std::uint16_t> list) {
  return list;
}

// 301 packets, each the largest step forward the extender allows: almost ten million lost.
std::vector<std::uint16_t> long_jumps() {
  std::vector<std::uint16_t> out;
  for (std::uint32_t i = 0; i <= 300; ++i)
    out.push_back(static_cast<std::uint16_t>(i * 32767));
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ReceptionReport,
    ::testing::Values(ReportCase{"nothing_lost", {}, numbers({0, 1, 2, 3}), 0, 0, 3},
                      // Two of eight lost: 2/8 of 256.
                      ReportCase{"quarter_lost", {}, numbers({0, 1, 3, 4, 6, 7}), 64, 2, 7},
                      ReportCase{"reordered_is_not_lost", {}, numbers({0, 2, 1, 3}), 0, 0, 3},
                      ReportCase{"duplicates_are_not_received_twice", {}, numbers({0, 1, 1, 3}), 64, 1, 3},
                      // The fraction covers the interval since the last report; the cumulative count the stream.
                      ReportCase{"fraction_since_the_last_report", numbers({0, 2}), numbers({3, 5}), 85, 2, 5},
                      ReportCase{"loss_of_the_last_interval_only", numbers({0, 2}), numbers({3, 4}), 0, 1, 4},
                      // The cycle count in the upper 16 bits.
                      ReportCase{"highest_across_the_wrap", {}, numbers({65534, 65535, 0, 1}), 0, 0, 0x10001},
                      ReportCase{"cumulative_clamped_to_24_bits", {}, long_jumps(), 255, 0x7fffff, 300u * 32767u}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::rtc
