#include "app/session/reconnect.hpp"

#include <gtest/gtest.h>

namespace zorvane::session {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct DelayCase {
  const char* name;
  std::uint32_t attempt;
  double jitter;
  std::chrono::nanoseconds delay;
};
class ReconnectDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(ReconnectDelay, DoublesToEightThenStaysAtFifteen) {
  EXPECT_EQ(reconnect_delay(GetParam().attempt, GetParam().jitter), GetParam().delay);
}

INSTANTIATE_TEST_SUITE_P(
    Session, ReconnectDelay,
    ::testing::Values(DelayCase{"zero_is_first", 0, 0.0, seconds(1)}, DelayCase{"first", 1, 0.0, seconds(1)},
                      DelayCase{"second", 2, 0.0, seconds(2)}, DelayCase{"third", 3, 0.0, seconds(4)},
                      DelayCase{"fourth", 4, 0.0, seconds(8)}, DelayCase{"fifth", 5, 0.0, seconds(15)},
                      DelayCase{"fortieth", 40, 0.0, seconds(15)}, DelayCase{"quarter_longer", 4, 0.25, seconds(10)},
                      DelayCase{"jitter_clamped_high", 1, 0.9, milliseconds(1250)},
                      DelayCase{"jitter_clamped_low", 2, -1.0, seconds(2)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReconnectJitter, StaysInItsRangeAndSteps) {
  runtime::ManualClock clock;
  for (int i = 0; i < 200; ++i) {
    clock.advance(std::chrono::nanoseconds(7919));
    const double j = reconnect_jitter(clock);
    EXPECT_GE(j, 0.0);
    EXPECT_LE(j, 0.24975);
    const double steps = j * 4000.0;
    EXPECT_DOUBLE_EQ(steps, static_cast<double>(static_cast<int>(steps + 0.5)));
  }
}

class WhileReconnecting : public ::testing::Test {
 protected:
  std::vector<ResumeWatch> resume;
  std::optional<SavedTransmission> saved;
  MonoTime now{seconds(100)};
  bool apply(SessionCommand c) { return command_while_reconnecting(resume, saved, c, now); }
};

TEST_F(WhileReconnecting, LeaveAndAClosedQueueEndTheSession) {
  EXPECT_TRUE(apply(command::Leave{}));
  EXPECT_TRUE(command_while_reconnecting(resume, saved, std::nullopt, now));
  EXPECT_FALSE(apply(command::Join{}));
}

TEST_F(WhileReconnecting, WatchAddsOneEntryThatTheOtherCommandsChange) {
  EXPECT_FALSE(apply(command::WatchMember{5, true}));
  EXPECT_FALSE(apply(command::WatchMember{5, false}));
  ASSERT_EQ(resume.size(), 1U);
  EXPECT_TRUE(resume[0].low_latency);
  EXPECT_FALSE(resume[0].identity.has_value());
  EXPECT_EQ(resume[0].since, now);
  apply(command::SetStreamVolume{5, 3.0F});
  EXPECT_EQ(resume[0].volume, 1.0F);
  apply(command::SetStreamVolume{5, -0.2F});
  EXPECT_EQ(resume[0].volume, 0.0F);
  apply(command::SetStreamMuted{5, true});
  EXPECT_TRUE(resume[0].muted);
  apply(command::SetStreamQuality{720, 5});
  EXPECT_EQ(resume[0].max_height, 720U);
  apply(command::SetStreamQuality{std::nullopt, 6});
  EXPECT_EQ(resume[0].max_height, 720U);
  apply(command::UnwatchMember{5});
  EXPECT_TRUE(resume.empty());
}

TEST_F(WhileReconnecting, StartAndStopReplaceTheSavedTransmission) {
  capture::CaptureSource screen = capture::source::Monitor{"HDMI-1", 0, 1920, 1080};
  apply(command::StartLive{screen, settings::Preset{}, std::nullopt, false});
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->description.source, screen);
  EXPECT_FALSE(saved->show_pointer);
  apply(command::SetCaptureAudioMuted{true});
  EXPECT_TRUE(saved->audio_muted);
  // A new start during the wait keeps the mute chosen meanwhile.
  apply(command::StartLive{screen, settings::Preset{}, std::nullopt, true});
  EXPECT_TRUE(saved->audio_muted);
  EXPECT_TRUE(saved->show_pointer);
  apply(command::StopLive{});
  EXPECT_FALSE(saved.has_value());
}

}  // namespace
}  // namespace zorvane::session
