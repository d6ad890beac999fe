#include "app/ui/pacing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;
using Instant = RepaintWatchdog::Instant;

TEST(FrameInterval, RatesOutsideTwentyFourToAThousandGiveSixtyHertz) {
  EXPECT_EQ(frame_interval(std::nullopt), 16'666'667ns);
  EXPECT_EQ(frame_interval(23u), 16'666'667ns);
  EXPECT_EQ(frame_interval(1001u), 16'666'667ns);
  EXPECT_EQ(frame_interval(0u), 16'666'667ns);
  EXPECT_EQ(frame_interval(24u), 41'666'667ns);
  EXPECT_EQ(frame_interval(144u), 6'944'444ns);
  EXPECT_EQ(frame_interval(1000u), 1'000'000ns);
}

TEST(WhiteScale, TheDisplayHoldingTheCentreWinsOverTheHdrFallback) {
  const HdrDisplay sdr{"SDR", 300.0f, 0, 0, 1920, 1080, false};
  const HdrDisplay hdr{"HDR", 203.0f, 1920, 0, 2560, 1440, true};
  const HdrDisplay unknown{"HDR sem nível", std::nullopt, 0, 1080, 1920, 1080, true};
  const std::vector<HdrDisplay> both = {sdr, hdr};
  struct Row {
    const char* what;
    std::vector<HdrDisplay> displays;
    std::optional<PointRect> outer;
    float ppp;
    const char* display;
    float scale;
  };
  const Row rows[] = {
      {"no displays", {}, PointRect{0, 0, 100, 100}, 1, nullptr, 1.0f},
      {"inside the SDR one", both, PointRect{100, 100, 900, 700}, 1, "SDR", 1.0f},
      {"inside the HDR one at 203 nits", both, PointRect{2000, 100, 2400, 500}, 1, "HDR", 2.5375f},
      // Centre (1920, 540): the right edge of the first display belongs to the next.
      {"centre on the right edge", both, PointRect{1820, 440, 2020, 640}, 1, "HDR", 2.5375f},
      {"centre in points times the density", both, PointRect{50, 50, 150, 150}, 2, "SDR", 1.0f},
      {"outside every display: the first HDR one", both, PointRect{-500, -500, -100, -100}, 1, "HDR", 2.5375f},
      {"no rectangle: the first HDR one", both, std::nullopt, 1, "HDR", 2.5375f},
      {"HDR without a white level", {unknown}, PointRect{100, 1200, 300, 1400}, 1, "HDR sem nível", 3.0f},
      {"only SDR displays, none holding it", {sdr}, PointRect{5000, 5000, 5100, 5100}, 1, nullptr, 1.0f},
      {"a NaN centre counts as (0, 0)", both, PointRect{NAN, NAN, NAN, NAN}, 1, "SDR", 1.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const HdrDisplay* chosen = window_display(row.displays, row.outer, row.ppp);
    if (row.display == nullptr) {
      EXPECT_EQ(chosen, nullptr);
    } else {
      ASSERT_NE(chosen, nullptr);
      EXPECT_EQ(chosen->name, row.display);
    }
    EXPECT_FLOAT_EQ(sdr_white_scale(chosen), row.scale);
  }
  // A display at the end of the coordinate range: its end saturates instead of wrapping round.
  const HdrDisplay far{"far", std::nullopt, 2147483520, 0, 1000, 100, false};
  const std::vector<HdrDisplay> edge = {far};
  EXPECT_EQ(window_display(edge, PointRect{2147483520.0f, 10, 2147483520.0f, 10}, 1), &edge[0]);
  EXPECT_EQ(window_display(edge, PointRect{3e9f, 10, 3e9f, 10}, 1), nullptr);
}

TEST(WhiteScale, TheRendererGetsNoNegativeOrNaNScale) {
  EXPECT_EQ(renderer_white_scale(2.5375f), 2.5375f);
  EXPECT_EQ(renderer_white_scale(-1.0f), 0.0f);
  EXPECT_EQ(renderer_white_scale(std::nanf("")), 0.0f);
  const HdrDisplay nan_level{"x", std::nanf(""), 0, 0, 10, 10, true};
  EXPECT_EQ(renderer_white_scale(sdr_white_scale(&nan_level)), 0.0f);
}

TEST(Pacing, WaitsForTheRestOfTheIntervalUnlessVsync) {
  RepaintWatchdog w;
  w.interval = 16ms;
  const Instant t0{};
  EXPECT_EQ(pacing_delay(w, t0 + 1s), 0ns) << "no frame yet";
  w.last_frame = t0 + 1s;
  EXPECT_EQ(pacing_delay(w, t0 + 1s + 6ms), 10ms);
  EXPECT_EQ(pacing_delay(w, t0 + 1s + 16ms), 0ns);
  EXPECT_EQ(pacing_delay(w, t0 + 500ms), 16ms) << "a clock reading earlier counts as no time passed";
  w.vsync = true;
  EXPECT_EQ(pacing_delay(w, t0 + 1s + 6ms), 0ns);
}

// Frames at `fps` for `seconds`, each with the given causes; the reports answered.
std::vector<WatchdogReport> run(RepaintWatchdog& w, Instant& now, double fps, double seconds, bool input,
                                const std::vector<RepaintCause>& causes, float video_fps) {
  std::vector<WatchdogReport> out;
  const auto step = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / fps));
  const auto frames = static_cast<int>(fps * seconds);
  for (int i = 0; i < frames; ++i) {
    now += step;
    if (auto r = repaint_watchdog(w, now, input, causes, video_fps)) out.push_back(*r);
  }
  return out;
}

TEST(RepaintWatchdog, ReportsQuietRepaintsFarAboveTheVideo) {
  struct Row {
    const char* what;
    double fps;
    float video;
    bool reported;
  };
  const Row rows[] = {
      {"45 quiet frames a second never report", 45, 0, false},
      {"55 with a 30 fps video stay under 65", 55, 30, false},
      {"55 without video pass 20", 55, 0, true},
      {"a NaN video rate counts as none", 55, NAN, true},
  };
  const std::vector<RepaintCause> causes = {{"frame.cpp", 401, ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RepaintWatchdog w;
    Instant now{};
    const auto reports = run(w, now, row.fps, 2.5, false, causes, row.video);
    ASSERT_EQ(reports.size(), row.reported ? 1u : 0u);
    if (row.reported) {
      EXPECT_NEAR(reports[0].quiet_fps, 55u, 1u);
      EXPECT_NEAR(reports[0].fps, 55u, 1u);
      EXPECT_EQ(reports[0].causes.size(), 1u);
      EXPECT_EQ(reports[0].causes[0].first, "frame.cpp:401");
    }
  }
}

TEST(RepaintWatchdog, ReportsAreAtLeastSixtyWholeSecondsApart) {
  RepaintWatchdog w;
  Instant now{};
  const std::vector<RepaintCause> causes = {{"a.cpp", 1, ""}};
  auto reports = run(w, now, 100, 59.5, false, causes, 0);
  EXPECT_EQ(reports.size(), 1u) << "the condition holds at every evaluation";
  reports = run(w, now, 100, 3, false, causes, 0);
  EXPECT_EQ(reports.size(), 1u) << "the next one once more than 59 whole seconds passed";
}

TEST(RepaintWatchdog, FramesWithInputCountOnlyInFps) {
  RepaintWatchdog w;
  Instant now{};
  const RepaintCause typing[] = {{"input.cpp", 7, ""}};
  const RepaintCause idle[] = {{"quiet.cpp", 3, "animação"}};
  std::optional<WatchdogReport> report;
  // 200 frames a second, every other one with input.
  for (int i = 0; i < 600 && !report; ++i) {
    now += 5ms;
    const bool input = i % 2 == 0;
    report = repaint_watchdog(w, now, input, input ? std::span<const RepaintCause>(typing) : idle, 0);
  }
  ASSERT_TRUE(report);
  EXPECT_NEAR(report->fps, 200u, 1u);
  EXPECT_NEAR(report->quiet_fps, 100u, 1u);
  const std::vector<std::pair<std::string, std::uint32_t>> only_quiet = {{"quiet.cpp:3 animação", 200}};
  EXPECT_EQ(report->causes, only_quiet);
}

TEST(RepaintWatchdog, TheThreeMostFrequentCausesTiesByKey) {
  RepaintWatchdog w;
  Instant now{};
  std::optional<WatchdogReport> report;
  // 9, 9, 3 and 1 quiet frames from four places, spread over 2 s with 100 frames a second in all.
  const std::vector<std::pair<RepaintCause, int>> plan = {
      {{"z.cpp", 1, ""}, 9}, {{"b.cpp", 2, "toast"}, 9}, {{"c.cpp", 3, ""}, 3}, {{"d.cpp", 4, ""}, 1}};
  for (const auto& [cause, count] : plan) {
    for (int i = 0; i < count; ++i) {
      now += 5ms;
      const RepaintCause one[] = {cause};
      ASSERT_FALSE(repaint_watchdog(w, now, false, one, 0));
    }
  }
  while (!report) {
    now += 10ms;
    report = repaint_watchdog(w, now, false, {}, 0);
    ASSERT_LT(now, Instant{} + 3s);
  }
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"b.cpp:2 toast", 9}, {"z.cpp:1", 9}, {"c.cpp:3", 3}};
  EXPECT_EQ(report->causes, expected);
  EXPECT_TRUE(w.causes.empty()) << "the window starts again";
  EXPECT_EQ(w.frames, 0u);
}

}  // namespace
}  // namespace zorvane::ui
