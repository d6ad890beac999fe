#include "app/session/decoder_recovery.hpp"

#include <gtest/gtest.h>

namespace zorvane::session {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const runtime::MonoTime t0{seconds(1000)};

// A stream whose packets keep coming while its decoder shows nothing: one evaluation per second.
struct Stall {
  DecoderRecovery r{t0};
  std::uint32_t ts = 1000;
  runtime::MonoTime now = t0;

  RecoveryAction step(std::uint64_t decoded = 0) {
    now += seconds(1);
    ts += 3000;
    return r.tick(now, ts, decoded, true, false);
  }
  // Steps until something other than Idle happens; the number of steps taken.
  std::pair<RecoveryAction, int> until_action(std::uint64_t decoded = 0) {
    for (int n = 1; n <= 100; ++n) {
      auto a = step(decoded);
      if (a != RecoveryAction::Idle) return {a, n};
    }
    return {RecoveryAction::Idle, 100};
  }
};

TEST(DecoderRecoveryLadder, KeyframeThenRebuildThenGiveUpOnTheThirdWithinAMinute) {
  Stall s;
  // Progress first, so the window is not empty of pictures.
  EXPECT_EQ(s.step(10), RecoveryAction::Idle);
  auto [first, after] = s.until_action(10);
  EXPECT_EQ(first, RecoveryAction::RequestKeyframe);
  EXPECT_EQ(after, 5);  // three stalled checks and five whole seconds without progress
  auto [second, later] = s.until_action(10);
  EXPECT_EQ(second, RecoveryAction::Rebuild);
  EXPECT_EQ(later, 3);
  EXPECT_EQ(s.r.generation(), 1u);

  // The rebuilt decoder counts from zero: the next stall needs the whole sequence again.
  EXPECT_EQ(s.step(5), RecoveryAction::Idle);
  EXPECT_EQ(s.until_action(5).first, RecoveryAction::RequestKeyframe);
  EXPECT_EQ(s.until_action(5).first, RecoveryAction::Rebuild);
  EXPECT_EQ(s.step(5), RecoveryAction::Idle);
  EXPECT_EQ(s.until_action(5).first, RecoveryAction::RequestKeyframe);
  EXPECT_EQ(s.until_action(5).first, RecoveryAction::GiveUp);
  EXPECT_TRUE(s.r.decoder_failed());
  EXPECT_EQ(s.step(5), RecoveryAction::GiveUp);

  // A retry clears the failure; a second one within 5 s is refused.
  EXPECT_TRUE(s.r.reset(s.now));
  EXPECT_FALSE(s.r.decoder_failed());
  EXPECT_FALSE(s.r.reset(s.now + seconds(4)));
  EXPECT_TRUE(s.r.reset(s.now + seconds(5)));
}

TEST(DecoderRecoveryLadder, RebuildsSpreadOverMoreThanAMinuteNeverGiveUp) {
  DecoderRecovery r{t0};
  EXPECT_EQ(r.rebuild(t0), RecoveryAction::Rebuild);
  EXPECT_EQ(r.rebuild(t0 + seconds(30)), RecoveryAction::Rebuild);
  EXPECT_EQ(r.rebuild(t0 + seconds(60)), RecoveryAction::Rebuild);
  EXPECT_EQ(r.rebuild(t0 + seconds(61)), RecoveryAction::GiveUp);
}

struct TickCase {
  const char* name;
  std::vector<std::pair<milliseconds, std::uint64_t>> ticks;  // (after previous, decoded) with new timestamps
  RecoveryAction last;
};

class DecoderRecoveryTicks : public ::testing::TestWithParam<TickCase> {};

TEST_P(DecoderRecoveryTicks, GiveTheirVerdict) {
  DecoderRecovery r{t0};
  runtime::MonoTime now = t0;
  std::uint32_t ts = 0;
  RecoveryAction last = RecoveryAction::Idle;
  for (const auto& [after, decoded] : GetParam().ticks) {
    now += after;
    ts += 3000;
    last = r.tick(now, ts, decoded, true, false);
  }
  EXPECT_EQ(last, GetParam().last);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, DecoderRecoveryTicks,
    ::testing::Values(
        TickCase{"second_call_400ms_later_is_no_evaluation",
                 {{seconds(1), 1}, {seconds(1), 1}, {seconds(1), 1}, {seconds(3), 1}, {milliseconds(400), 1}},
                 RecoveryAction::Idle},
        TickCase{"long_pause_resets",
                 {{seconds(1), 1}, {seconds(1), 1}, {seconds(1), 1}, {seconds(31), 1}},
                 RecoveryAction::Idle},
        TickCase{
            "nothing_decoded_for_ten_seconds_is_no_media", {{seconds(5), 0}, {seconds(5), 0}}, RecoveryAction::NoMedia},
        TickCase{"falling_count_is_neither_progress_nor_stall",
                 {{seconds(1), 50}, {seconds(6), 50}, {seconds(1), 50}, {seconds(1), 3}},
                 RecoveryAction::Idle}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecoderRecovery, NoNewTimestampsIsNoStall) {
  DecoderRecovery r{t0};
  runtime::MonoTime now = t0;
  EXPECT_EQ(r.tick(now += seconds(1), 100, 4, true, false), RecoveryAction::Idle);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(r.tick(now += seconds(1), 100, 4, true, false), RecoveryAction::Idle);
}

TEST(DecoderRecovery, AwaitingKeyframeHoldsTheLadder) {
  DecoderRecovery r{t0};
  runtime::MonoTime now = t0;
  std::uint32_t ts = 0;
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(r.tick(now += seconds(1), ts += 3000, 7, true, true), RecoveryAction::AwaitKeyframe);
}

}  // namespace
}  // namespace zorvane::session
