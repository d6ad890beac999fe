#include "relay/layer_choice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace zorvane::roomserver::relay {
namespace {

const std::vector<Rung> kLadder = {{720, 2500}, {360, 600}, {180, 150}};
constexpr std::uint32_t kAudio = 64;

rtc::Instant at(int ms) {
  return rtc::Instant{} + std::chrono::milliseconds(ms);
}

struct Estimate {
  double bps;
  int ms;
};
struct Cap {
  std::optional<std::uint32_t> height;
};
struct Tick {
  int ms;
};
using Step = std::variant<Estimate, Cap, Tick>;

struct ChoiceCase {
  const char* name;
  std::vector<Rung> rungs;
  std::optional<std::uint32_t> max_height;
  double start_bps;
  std::vector<Step> steps;
  std::vector<std::size_t> rungs_after;  // the rung after the start, then after each step
};

class LayerChoiceOverTime : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(LayerChoiceOverTime, FollowsCapsAndHeldEstimates) {
  const auto& c = GetParam();
  LayerChoice choice(c.rungs, kAudio, c.max_height, c.start_bps);
  std::vector<std::size_t> seen{choice.rung()};
  for (const auto& step : c.steps) {
    if (auto* e = std::get_if<Estimate>(&step)) {
      choice.on_estimate(e->bps, at(e->ms));
    } else if (auto* cap = std::get_if<Cap>(&step)) {
      choice.set_max_height(cap->height);
    } else {
      choice.tick(at(std::get<Tick>(step).ms));
    }
    seen.push_back(choice.rung());
  }
  EXPECT_EQ(seen, c.rungs_after);
}

INSTANTIATE_TEST_SUITE_P(
    Relay, LayerChoiceOverTime,
    ::testing::Values(
        ChoiceCase{
            "cap_picks_the_highest_rung_within_it", kLadder, 360, 1e9, {Cap{}, Cap{720}, Cap{100}}, {1, 0, 0, 2}},
        ChoiceCase{"estimate_with_audio_must_fit", kLadder, std::nullopt, 664'000, {}, {1}},
        ChoiceCase{"estimate_just_short_gets_the_lower_rung", kLadder, std::nullopt, 663'999, {}, {2}},
        ChoiceCase{"nothing_fits_gives_the_last_rung", kLadder, std::nullopt, 10'000, {}, {2}},
        ChoiceCase{"short_dip_keeps_the_rung",
                   kLadder,
                   std::nullopt,
                   1e9,
                   {Estimate{700'000, 0}, Tick{500}, Estimate{1e9, 600}, Tick{2000}},
                   {0, 0, 0, 0, 0}},
        ChoiceCase{"held_fall_moves_down_within_a_second",
                   kLadder,
                   std::nullopt,
                   1e9,
                   {Estimate{700'000, 0}, Tick{749}, Tick{750}},
                   {0, 0, 0, 1}},
        ChoiceCase{"rise_only_after_five_seconds_held",
                   kLadder,
                   std::nullopt,
                   700'000,
                   {Estimate{1e9, 1000}, Tick{5999}, Tick{6000}},
                   {1, 1, 1, 0}},
        ChoiceCase{"a_dip_during_a_rise_starts_the_wait_again",
                   kLadder,
                   std::nullopt,
                   700'000,
                   {Estimate{1e9, 1000}, Estimate{700'000, 4000}, Estimate{1e9, 4100}, Tick{6000}, Tick{9100}},
                   {1, 1, 1, 1, 1, 0}},
        ChoiceCase{"cap_applies_at_once_and_uncapping_rises_at_once",
                   kLadder,
                   std::nullopt,
                   1e9,
                   {Cap{360}, Cap{std::nullopt}},
                   {0, 1, 0}},
        ChoiceCase{"one_rung_stream_stays",
                   {{720, 2500}},
                   360,
                   10'000,
                   {Estimate{1e9, 0}, Tick{10'000}, Cap{100}},
                   {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayerChoiceTimers, NextCheckIsWhenAPendingMoveFallsDue) {
  LayerChoice choice(kLadder, kAudio, std::nullopt, 1e9);
  EXPECT_FALSE(choice.next_check());
  choice.on_estimate(700'000, at(100));
  EXPECT_EQ(choice.next_check(), at(100) + LayerChoice::kDownAfter);
  EXPECT_TRUE(choice.tick(*choice.next_check()));
  EXPECT_FALSE(choice.next_check());
}

}  // namespace
}  // namespace zorvane::roomserver::relay
