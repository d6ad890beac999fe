#include "relay/layer_choice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace zorvane::roomserver::relay {
namespace {

const std::vector<Rung> kChoiceLadder = {{720, 2500}, {360, 600}, {180, 150}};
constexpr std::uint32_t kAudio = 64;

rtc::Instant choice_at(int ms) {
  return rtc::Instant{} + std::chrono::milliseconds(ms);
}

struct Estimate {
  double bps;
  int ms;
};
struct ChoiceCap {
  std::optional<std::uint32_t> height;
};
struct Tick {
  int ms;
};
using ChoiceStep = std::variant<Estimate, ChoiceCap, Tick>;

struct ChoiceCase {
  const char* name;
  std::vector<Rung> rungs;
  std::optional<std::uint32_t> max_height;
  double start_bps;
  std::vector<ChoiceStep> steps;
  std::vector<std::size_t> rungs_after;  // the rung after the start, then after each step
};

class LayerChoiceOverTime : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(LayerChoiceOverTime, FollowsCapsAndHeldEstimates) {
  const auto& c = GetParam();
  LayerChoice choice(c.rungs, kAudio, c.max_height, c.start_bps);
  std::vector<std::size_t> seen{choice.rung()};
  for (const auto& step : c.steps) {
    if (auto* e = std::get_if<Estimate>(&step)) {
      choice.on_estimate(e->bps, choice_at(e->ms));
    } else if (auto* cap = std::get_if<ChoiceCap>(&step)) {
      choice.set_max_height(cap->height);
    } else {
      choice.tick(choice_at(std::get<Tick>(step).ms));
    }
    seen.push_back(choice.rung());
  }
  EXPECT_EQ(seen, c.rungs_after);
}

INSTANTIATE_TEST_SUITE_P(
    Relay, LayerChoiceOverTime,
    ::testing::Values(
        ChoiceCase{"cap_picks_the_highest_rung_within_it",
                   kChoiceLadder,
                   360,
                   1e9,
                   {ChoiceCap{}, ChoiceCap{720}, ChoiceCap{100}},
                   {1, 0, 0, 2}},
        ChoiceCase{"estimate_with_audio_must_fit", kChoiceLadder, std::nullopt, 664'000, {}, {1}},
        ChoiceCase{"estimate_just_short_gets_the_lower_rung", kChoiceLadder, std::nullopt, 663'999, {}, {2}},
        ChoiceCase{"nothing_fits_gives_the_last_rung", kChoiceLadder, std::nullopt, 10'000, {}, {2}},
        ChoiceCase{"short_dip_keeps_the_rung",
                   kChoiceLadder,
                   std::nullopt,
                   1e9,
                   {Estimate{700'000, 0}, Tick{500}, Estimate{1e9, 600}, Tick{2000}},
                   {0, 0, 0, 0, 0}},
        ChoiceCase{"held_fall_moves_down_within_a_second",
                   kChoiceLadder,
                   std::nullopt,
                   1e9,
                   {Estimate{700'000, 0}, Tick{749}, Tick{750}},
                   {0, 0, 0, 1}},
        ChoiceCase{"rise_only_after_five_seconds_held",
                   kChoiceLadder,
                   std::nullopt,
                   700'000,
                   {Estimate{1e9, 1000}, Tick{5999}, Tick{6000}},
                   {1, 1, 1, 0}},
        ChoiceCase{"a_dip_during_a_rise_starts_the_wait_again",
                   kChoiceLadder,
                   std::nullopt,
                   700'000,
                   {Estimate{1e9, 1000}, Estimate{700'000, 4000}, Estimate{1e9, 4100}, Tick{6000}, Tick{9100}},
                   {1, 1, 1, 1, 1, 0}},
        ChoiceCase{"cap_applies_at_once_and_uncapping_rises_at_once",
                   kChoiceLadder,
                   std::nullopt,
                   1e9,
                   {ChoiceCap{360}, ChoiceCap{std::nullopt}},
                   {0, 1, 0}},
        ChoiceCase{"one_rung_stream_stays",
                   {{720, 2500}},
                   360,
                   10'000,
                   {Estimate{1e9, 0}, Tick{10'000}, ChoiceCap{100}},
                   {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayerChoiceTimers, NextCheckIsWhenAPendingMoveFallsDue) {
  LayerChoice choice(kChoiceLadder, kAudio, std::nullopt, 1e9);
  EXPECT_FALSE(choice.next_check());
  choice.on_estimate(700'000, choice_at(100));
  EXPECT_EQ(choice.next_check(), choice_at(100) + LayerChoice::kDownAfter);
  EXPECT_TRUE(choice.tick(*choice.next_check()));
  EXPECT_FALSE(choice.next_check());
}

}  // namespace
}  // namespace zorvane::roomserver::relay
