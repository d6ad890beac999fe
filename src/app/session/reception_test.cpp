#include "app/session/reception.hpp"

#include <gtest/gtest.h>

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;

// The housekeeping tick runs every 500 ms: the rates must still come, over the whole window since the last ones.
TEST(ReceiveRates, TicksEveryHalfSecondMeasureWholeWindows) {
  const MonoTime start{};
  MonoTime mark = start;
  std::uint64_t video_mark = 0, audio_mark = 0;
  std::uint64_t video = 0, audio = 0;
  std::vector<std::optional<ReceiveRates>> taken;
  for (int tick = 1; tick <= 4; ++tick) {
    video += 12'500;  // 200 kbit/s
    audio += 1'000;   // 16 kbit/s
    taken.push_back(take_receive_rates(mark, video_mark, audio_mark, video, audio, start + tick * 500ms));
  }
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_FALSE(taken[0]) << "0.5 s is too short a window";
  ASSERT_TRUE(taken[1]);
  EXPECT_EQ(taken[1]->video_bps, 200'000u);
  EXPECT_EQ(taken[1]->audio_bps, 16'000u);
  EXPECT_FALSE(taken[2]);
  ASSERT_TRUE(taken[3]);
  EXPECT_EQ(taken[3]->video_bps, 200'000u);
  EXPECT_EQ(mark, start + 2000ms);
  EXPECT_EQ(video_mark, video);
}

TEST(ReceiveRates, NothingReceivedIsZeroAndALateTickDividesByItsTime) {
  const MonoTime start{};
  MonoTime mark = start;
  std::uint64_t video_mark = 0, audio_mark = 0;
  auto idle = take_receive_rates(mark, video_mark, audio_mark, 0, 0, start + 1s);
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->video_bps, 0u);
  EXPECT_EQ(idle->audio_bps, 0u);
  auto late = take_receive_rates(mark, video_mark, audio_mark, 50'000, 0, start + 5s);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->video_bps, 100'000u);
}

}  // namespace
}  // namespace zorvane::session
