#include "app/media/recovery.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/runtime/clock.hpp"

namespace zorvane::recovery {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A failure after `after` of waiting, optionally preceded by a good start that had run for `ran` when it failed.
struct Failure {
  seconds after;
  std::optional<seconds> ran;
  seconds pause;
};

struct BackoffCase {
  const char* name;
  std::vector<Failure> failures;
};

class BackoffCases : public ::testing::TestWithParam<BackoffCase> {};

TEST_P(BackoffCases, Pauses) {
  runtime::ManualClock clock;
  RestartBackoff b;
  int i = 0;
  for (const auto& f : GetParam().failures) {
    clock.advance(f.after);
    if (f.ran) {
      ASSERT_TRUE(restart_allowed(b, clock.now())) << "failure " << i;
      note_started(b, clock.now());
      EXPECT_EQ(b.next_attempt, std::nullopt);
      clock.advance(*f.ran);
    }
    EXPECT_EQ(reception_restart_backoff(b, clock.now()), f.pause) << "failure " << i;
    EXPECT_EQ(b.next_attempt, clock.now() + f.pause);
    EXPECT_EQ(b.last_start, std::nullopt);
    EXPECT_FALSE(restart_allowed(b, clock.now() + f.pause - milliseconds(1)));
    EXPECT_TRUE(restart_allowed(b, clock.now() + f.pause));
    ++i;
  }
}

INSTANTIATE_TEST_SUITE_P(Recovery, BackoffCases,
                         ::testing::Values(BackoffCase{"doubles_after_short_runs",
                                                       {{seconds(0), seconds(5), seconds(1)},
                                                        {seconds(1), seconds(5), seconds(2)},
                                                        {seconds(2), seconds(59), seconds(4)}}},
                                           BackoffCase{"stable_minute_starts_over",
                                                       {{seconds(0), seconds(1), seconds(1)},
                                                        {seconds(1), seconds(1), seconds(2)},
                                                        {seconds(2), seconds(60), seconds(1)}}},
                                           BackoffCase{"failed_starts_double_to_60_and_stay",
                                                       {{seconds(0), std::nullopt, seconds(1)},
                                                        {seconds(1), std::nullopt, seconds(2)},
                                                        {seconds(2), std::nullopt, seconds(4)},
                                                        {seconds(4), std::nullopt, seconds(8)},
                                                        {seconds(8), std::nullopt, seconds(16)},
                                                        {seconds(16), std::nullopt, seconds(32)},
                                                        {seconds(32), std::nullopt, seconds(60)},
                                                        {seconds(60), std::nullopt, seconds(60)},
                                                        {seconds(60), seconds(10), seconds(60)}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecoveryWindow, TwoRestartsAMinuteAreAbsorbedTheThirdGivesUp) {
  runtime::ManualClock clock;
  RecoveryWindow w;
  EXPECT_EQ(count_restart(w, clock.now()), RestartCount::Counted);
  clock.advance(seconds(10));
  EXPECT_EQ(count_restart(w, clock.now()), RestartCount::Counted);
  EXPECT_EQ(w.generation, 2u);
  EXPECT_EQ(w.progress.window_start, clock.now());
  clock.advance(seconds(49));
  EXPECT_EQ(count_restart(w, clock.now()), RestartCount::GaveUp);
  EXPECT_TRUE(w.gave_up);
  EXPECT_EQ(w.generation, 2u);
  // Given up stays given up, however long it waits.
  clock.advance(seconds(300));
  EXPECT_EQ(count_restart(w, clock.now()), RestartCount::GaveUp);
}

TEST(RecoveryWindow, RestartsOlderThanAMinuteDoNotCount) {
  runtime::ManualClock clock;
  RecoveryWindow w;
  count_restart(w, clock.now());
  clock.advance(seconds(30));
  count_restart(w, clock.now());
  clock.advance(seconds(30));
  EXPECT_EQ(count_restart(w, clock.now()), RestartCount::Counted);
  EXPECT_EQ(w.restarts.size(), 2u);
  EXPECT_FALSE(w.gave_up);
}

TEST(RecoveryWindow, RestartMeasuresProgressAfresh) {
  runtime::ManualClock clock;
  RecoveryWindow w;
  w.progress.frames_seen = 40;
  w.progress.last_progress_value = 39;
  w.progress.stall_count = 3;
  w.progress.first_stall = clock.now();
  clock.advance(seconds(2));
  count_restart(w, clock.now());
  ProgressFields fresh;
  fresh.window_start = fresh.last_progress = fresh.last_evaluation = clock.now();
  EXPECT_EQ(w.progress, fresh);
}

TEST(RecoveryWindow, RetryIsRefusedWithinFiveSeconds) {
  runtime::ManualClock clock;
  RecoveryWindow w;
  count_restart(w, clock.now());
  count_restart(w, clock.now());
  count_restart(w, clock.now());
  ASSERT_TRUE(w.gave_up);
  EXPECT_TRUE(reset_recovery_window(w, clock.now()));
  EXPECT_FALSE(w.gave_up);
  EXPECT_TRUE(w.restarts.empty());
  EXPECT_EQ(w.generation, 3u);
  clock.advance(seconds(3));
  count_restart(w, clock.now());
  auto before = w;
  EXPECT_FALSE(reset_recovery_window(w, clock.now()));
  EXPECT_EQ(w, before);
  clock.advance(seconds(2));
  EXPECT_TRUE(reset_recovery_window(w, clock.now()));
  EXPECT_EQ(w.last_retry, clock.now());
  EXPECT_TRUE(w.restarts.empty());
}

}  // namespace
}  // namespace zorvane::recovery
