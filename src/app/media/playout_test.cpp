#include "app/media/playout.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "app/media/lipsync.hpp"
#include "app/runtime/clock.hpp"

namespace zorvane::playout {
namespace {

using std::chrono::milliseconds;

// One evaluation of the controller and what it must answer.
struct Eval {
  bool trouble;
  std::optional<float> rtt;
  float jitter;
  int repeat;  // the same evaluation this many times; the expectation is for the last one
  TargetUpdate result;
  PlayoutController after;
};

struct ControllerCase {
  const char* name;
  PlayoutController start;
  std::vector<Eval> evals;
};

class ControllerCases : public ::testing::TestWithParam<ControllerCase> {};

TEST_P(ControllerCases, Step) {
  auto c = GetParam().start;
  int index = 0;
  for (const auto& e : GetParam().evals) {
    TargetUpdate last{};
    for (int i = 0; i < e.repeat; ++i)
      last = playout_target_delay_update(c, e.trouble, e.rtt, e.jitter);
    EXPECT_EQ(last, e.result) << "evaluation " << index;
    EXPECT_EQ(c, e.after) << "evaluation " << index;
    ++index;
  }
}

const PlayoutController kStart{};

INSTANTIATE_TEST_SUITE_P(
    Playout, ControllerCases,
    ::testing::Values(
        ControllerCase{"quiet_link_steps_down_to_80",
                       kStart,
                       {{false, 10.f, 5.f, 29, {false, 200}, {200, 60, 29}},
                        {false, 10.f, 5.f, 1, {true, 180}, {180, 60, 25}},
                        {false, 10.f, 5.f, 4, {false, 180}, {180, 60, 29}},
                        {false, 10.f, 5.f, 1, {true, 160}, {160, 60, 25}},
                        {false, 10.f, 5.f, 5, {true, 140}, {140, 60, 25}},
                        {false, 10.f, 5.f, 5, {true, 120}, {120, 60, 25}},
                        {false, 10.f, 5.f, 5, {true, 100}, {100, 60, 25}},
                        {false, 10.f, 5.f, 5, {true, 80}, {80, 60, 25}},
                        {false, 10.f, 5.f, 50, {false, 80}, {80, 60, 75}}}},
        ControllerCase{"large_rtt_is_clamped_to_200",
                       PlayoutController{100, 60, 3},
                       {{false, 100.f, 20.f, 1, {true, 200}, {200, 60, 0}}}},
        ControllerCase{"rise_is_immediate_and_rounded_up",
                       PlayoutController{80, 60, 12},
                       {{false, 25.f, 1.5f, 1, {true, 100}, {100, 60, 0}}}},
        ControllerCase{"trouble_raises_floor_and_jumps",
                       PlayoutController{80, 60, 7},
                       {{true, std::nullopt, 0.f, 1, {true, 200}, {200, 100, 0}},
                        {false, 1.f, 0.f, 300, {false, 100}, {100, 100, 275}}}},
        ControllerCase{"trouble_at_200_only_resets_count",
                       PlayoutController{200, 60, 17},
                       {{true, 5.f, 1.f, 1, {false, 200}, {200, 60, 0}}}},
        ControllerCase{"trouble_floor_is_capped",
                       PlayoutController{190, 60, 0},
                       {{true, std::nullopt, 0.f, 1, {true, 200}, {200, 200, 0}}}},
        ControllerCase{
            "without_rtt_nothing_moves", kStart, {{false, std::nullopt, 3.f, 100, {false, 200}, {200, 60, 100}}}},
        ControllerCase{"nan_jitter_counts_as_none",
                       PlayoutController{100, 60, 0},
                       {{false, 10.f, std::numeric_limits<float>::quiet_NaN(), 1, {false, 100}, {100, 60, 1}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyframeGate, DeltaFramesWaitForAKeyFrameAtStartAndAfterAGap) {
  KeyframeGate gate;
  EXPECT_FALSE(gate_passes(gate, true));
  EXPECT_TRUE(gate_passes(gate, false));
  EXPECT_TRUE(gate_passes(gate, true));
  EXPECT_FALSE(note_sequence(gate, 100));
  EXPECT_FALSE(note_sequence(gate, 101));
  EXPECT_FALSE(take_gap_seen(gate));
  EXPECT_TRUE(note_sequence(gate, 103));
  EXPECT_FALSE(gate_passes(gate, true));
  EXPECT_TRUE(take_gap_seen(gate));
  EXPECT_FALSE(take_gap_seen(gate));
  EXPECT_TRUE(gate_passes(gate, false));
  EXPECT_TRUE(gate_passes(gate, true));
}

TEST(KeyframeGate, SequenceWrapIsNoGap) {
  KeyframeGate gate;
  note_sequence(gate, 65535);
  EXPECT_FALSE(note_sequence(gate, 0));
  EXPECT_FALSE(gate.gap_seen.load());
}

struct OffsetCase {
  const char* name;
  AnchorPoint anchor;
  std::uint32_t timestamp;
  std::uint64_t running;
  std::int64_t ms;
};

class AudioOffsets : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(AudioOffsets, Ms) {
  const auto& c = GetParam();
  EXPECT_EQ(audio_offset_ms(c.anchor, c.timestamp, c.running), c.ms);
}

INSTANTIATE_TEST_SUITE_P(
    Playout, AudioOffsets,
    ::testing::Values(OffsetCase{"second_ahead", {1'000'000'000, 1000}, 49000, 1'500'000'000, 500},
                      OffsetCase{"behind_across_wrap", {1'000'000'000, 1000}, 1000u - 48000u, 1'500'000'000, -1500},
                      OffsetCase{"truncates_toward_zero", {0, 0}, 47, 0, 0},
                      OffsetCase{"negative_truncates_toward_zero", {0, 0}, 0, 1'999'999, -1}),
    [](const auto& info) { return std::string(info.param.name); });

struct LipsyncCase {
  const char* name;
  RtpClockReference first;
  std::uint32_t first_ts;
  RtpClockReference second;
  std::uint32_t second_ts;
  std::optional<std::int64_t> ms;
};

const runtime::MonoTime kPlayoutT0{std::chrono::seconds(100)};

class LipsyncCases : public ::testing::TestWithParam<LipsyncCase> {};

TEST_P(LipsyncCases, Ms) {
  const auto& c = GetParam();
  EXPECT_EQ(lipsync_offset_ms(c.first, c.first_ts, c.second, c.second_ts), c.ms);
}

INSTANTIATE_TEST_SUITE_P(
    Playout, LipsyncCases,
    ::testing::Values(
        LipsyncCase{"same_instant", {kPlayoutT0, 9000, 90000}, 9000, {kPlayoutT0, 4800, 48000}, 4800, 0},
        LipsyncCase{"video_40ms_late", {kPlayoutT0, 0, 90000}, 3600, {kPlayoutT0, 0, 48000}, 0, 40},
        LipsyncCase{"audio_ahead_is_negative", {kPlayoutT0, 0, 90000}, 0, {kPlayoutT0, 0, 48000}, 4800, -100},
        LipsyncCase{"references_apart", {kPlayoutT0 + milliseconds(250), 0, 90000}, 0, {kPlayoutT0, 0, 48000}, 0, 250},
        LipsyncCase{
            "across_wrap", {kPlayoutT0, 4294967000u, 90000}, 4294967000u + 90000u, {kPlayoutT0, 0, 48000}, 48000, 0},
        LipsyncCase{"truncates_toward_zero", {kPlayoutT0, 0, 90000}, 1, {kPlayoutT0, 0, 48000}, 0, 0},
        LipsyncCase{"no_clock_rate", {kPlayoutT0, 0, 0}, 1, {kPlayoutT0, 0, 48000}, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClockAnchor, EmptyUntilSet) {
  ClockAnchor anchor;
  EXPECT_EQ(anchor.get(), std::nullopt);
  anchor.set({5, 6});
  EXPECT_EQ(anchor.get(), (AnchorPoint{5, 6}));
}

}  // namespace
}  // namespace zorvane::playout
