#include "relay/up_probe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvane::roomserver::relay {
namespace {

rtc::Instant probe_at(int ms) {
  return rtc::Instant{} + std::chrono::milliseconds(ms);
}

// The 360 rung with audio: what a viewer on the 180 rung probes for.
constexpr double kNext = 664'000;
constexpr double kProbe = kNext * UpProbe::kHeadroom;

// One step: an engine estimate, or an update with what the next rung needs and what was acknowledged; after
// it, the probe's estimate and the rate it sends at (0: not probing).
struct ProbeStep {
  int ms;
  std::optional<double> engine_bps;  // an engine estimate at `ms`; otherwise an update
  std::optional<double> next_needs = kNext;
  std::optional<double> acked = 300'000;
  double estimate;
  double probing;
};

struct ProbeCase {
  const char* name;
  std::vector<ProbeStep> steps;
};

class UpProbeOverTime : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(UpProbeOverTime, ShowsRoomOnlyWhenThePaddingPasses) {
  UpProbe probe;
  int i = 0;
  for (const auto& step : GetParam().steps) {
    if (step.engine_bps) {
      probe.on_engine_estimate(*step.engine_bps, probe_at(step.ms));
    } else {
      probe.update(step.next_needs, step.acked, probe_at(step.ms));
    }
    EXPECT_DOUBLE_EQ(probe.estimate(), step.estimate) << "step " << i;
    EXPECT_DOUBLE_EQ(probe.probing_bps().value_or(0), step.probing) << "step " << i;
    ++i;
  }
}

constexpr auto kNone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Relay, UpProbeOverTime,
    ::testing::Values(
        // The padding passes for two seconds: its rate stands until the engine's own estimate catches up.
        ProbeCase{"passes",
                  {{0, 330'000, {}, {}, 330'000, 0},
                   {100, kNone, kNext, 300'000, 330'000, 0},
                   {5'099, kNone, kNext, 300'000, 330'000, 0},
                   {5'100, kNone, kNext, 300'000, 330'000, kProbe},
                   {6'000, 350'000, {}, {}, 350'000, kProbe},
                   {7'100, kNone, kNext, kProbe * 0.9, kProbe, 0},
                   {9'000, 500'000, {}, {}, kProbe, 0},
                   {12'000, 800'000, {}, {}, 800'000, 0}}},
        // The engine's estimate falls while the padding goes: the probe fails and the next waits twice as long.
        ProbeCase{"falls",
                  {{0, 330'000, {}, {}, 330'000, 0},
                   {100, kNone, kNext, 300'000, 330'000, 0},
                   {5'100, kNone, kNext, 300'000, 330'000, kProbe},
                   {5'800, 300'000, {}, {}, 300'000, 0},
                   {7'100, kNone, kNext, 300'000, 300'000, 0},
                   {15'799, kNone, kNext, 300'000, 300'000, 0},
                   {15'800, kNone, kNext, 300'000, 300'000, kProbe}}},
        // Too little of the padding was acknowledged to tell: no rate stands.
        ProbeCase{"not_delivered",
                  {{0, 330'000, {}, {}, 330'000, 0},
                   {100, kNone, kNext, 300'000, 330'000, 0},
                   {5'100, kNone, kNext, 300'000, 330'000, kProbe},
                   {7'100, kNone, kNext, 400'000, 330'000, 0},
                   {17'100, kNone, kNext, 400'000, 330'000, kProbe}}},
        // A rate shown stands only until the path pushes back.
        ProbeCase{"shown_then_pushed_back",
                  {{0, 330'000, {}, {}, 330'000, 0},
                   {100, kNone, kNext, 300'000, 330'000, 0},
                   {5'100, kNone, kNext, 300'000, 330'000, kProbe},
                   {7'100, kNone, kNext, kProbe, kProbe, 0},
                   {8'000, 400'000, {}, {}, kProbe, 0},
                   {9'000, 370'000, {}, {}, 370'000, 0}}},
        // On the highest rung it may have, or with an estimate that already allows the next: nothing to probe.
        ProbeCase{"nothing_to_find",
                  {{0, 330'000, {}, {}, 330'000, 0},
                   {100, kNone, kNone, 300'000, 330'000, 0},
                   {60'000, kNone, kNone, 300'000, 330'000, 0},
                   {60'100, 700'000, {}, {}, 700'000, 0},
                   {60'200, kNone, kNext, 300'000, 700'000, 0},
                   {90'000, kNone, kNext, 300'000, 700'000, 0}}},
        // Reaching the highest rung ends a probe and resets the wait.
        ProbeCase{"cap_reached",
                  {{0, 330'000, {}, {}, 330'000, 0},
                   {100, kNone, kNext, 300'000, 330'000, 0},
                   {5'100, kNone, kNext, 300'000, 330'000, kProbe},
                   {5'200, kNone, kNone, 300'000, 330'000, 0},
                   {5'300, kNone, kNext, 300'000, 330'000, 0},
                   {10'300, kNone, kNext, 300'000, 330'000, kProbe}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpProbe, NextCheckIsThePendingProbeOrItsEnd) {
  UpProbe probe;
  probe.on_engine_estimate(330'000, probe_at(0));
  EXPECT_EQ(probe.next_check(), std::nullopt);
  probe.update(kNext, 300'000, probe_at(100));
  EXPECT_EQ(probe.next_check(), probe_at(5'100));
  probe.update(kNext, 300'000, probe_at(5'100));
  EXPECT_EQ(probe.next_check(), probe_at(7'100));
}

}  // namespace
}  // namespace zorvane::roomserver::relay
