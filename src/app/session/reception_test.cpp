#include "app/session/reception.hpp"

#include <gtest/gtest.h>

#include "app/session/input_forwarding.hpp"
#include "app/session/state_channel.hpp"
#include "app/session/watching.hpp"
#include "protocol/control.hpp"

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

// A session context with one watched stream under remote control, in virtual time.
class Supervision : public ::testing::Test {
 protected:
  Supervision() : Supervision(make_state_channel({})) {}

  WatchLeg& controlled_leg() {
    auto& leg = ctx.watch_legs.try_emplace(5, 5, clock.now(), false).first->second;
    leg.control_channel.emplace();
    leg.view.control.emplace();
    return leg;
  }

  runtime::ManualClock clock;
  StateReceiver rx;
  SessionContext ctx;

 private:
  explicit Supervision(std::pair<StateSender, StateReceiver> channel)
      : rx(std::move(channel.second)),
        ctx(SessionOptions{&clock, {}}, std::move(channel.first), {}, runtime::bounded<SessionCommand>(1).second,
            runtime::bounded<InputBatch>(1).second, runtime::bounded<InputBatch>(1).first) {}
};

// Each second's acknowledged inputs give that second's percentiles; a second without any gives none.
TEST_F(Supervision, InputLatencyIsEachSecondsPercentilesOfItsSamples) {
  auto& leg = controlled_leg();
  leg.control_channel->input_latency_ms = {30.0F, 10.0F, 40.0F, 20.0F};
  clock.advance(1s);
  supervise_reception(ctx);
  ASSERT_TRUE(leg.view.control->input_latency.has_value());
  EXPECT_EQ(*leg.view.control->input_latency, (std::tuple{30.0F, 40.0F, std::uint32_t{4}}));
  EXPECT_TRUE(leg.control_channel->input_latency_ms.empty());

  leg.control_channel->input_latency_ms = {12.5F};
  clock.advance(500ms);
  supervise_reception(ctx);
  EXPECT_EQ(*leg.view.control->input_latency, (std::tuple{30.0F, 40.0F, std::uint32_t{4}})) << "not a whole second yet";
  clock.advance(500ms);
  supervise_reception(ctx);
  EXPECT_EQ(*leg.view.control->input_latency, (std::tuple{12.5F, 12.5F, std::uint32_t{1}}));

  clock.advance(1s);
  supervise_reception(ctx);
  EXPECT_FALSE(leg.view.control->input_latency.has_value());
  // Without a picture there is no latency summary and nothing shown.
  EXPECT_FALSE(leg.view.latency.has_value());
  EXPECT_EQ(leg.view.shown_fps, 0.0F);
}

// A game-pad reader with two pads that keeps the rumbles it was handed.
class TwoPads final : public InputReader {
 public:
  explicit TwoPads(std::vector<protocol::control::Rumble>& rumbles) : rumbles_(rumbles) {}
  void rumble(std::uint8_t pad, std::uint8_t strong, std::uint8_t weak) override {
    rumbles_.push_back({pad, strong, weak});
  }
  std::uint8_t pads() const override { return 2; }

 private:
  std::vector<protocol::control::Rumble>& rumbles_;
};

// The host's rumble reaches the local game-pad reader, and the view counts that reader's pads; without a reader
// the rumble goes nowhere and no pad is counted.
TEST_F(Supervision, ARumbleReachesTheLocalPadsWhoseCountTheViewShows) {
  auto& leg = controlled_leg();
  std::vector<protocol::control::Rumble> rumbles;
  leg.control_channel->gamepad_reader = std::make_unique<TwoPads>(rumbles);
  WatchLegPass pass;
  const auto rumble = protocol::control::encode(protocol::control::Rumble{1, 200, 90});
  on_host_control_message(ctx, leg, pass, rumble);
  EXPECT_EQ(rumbles, (std::vector<protocol::control::Rumble>{{1, 200, 90}}));
  EXPECT_FALSE(pass.dirty);
  supervise_reception(ctx);
  EXPECT_EQ(leg.view.control->gamepads, 2);

  leg.control_channel->gamepad_reader.reset();
  on_host_control_message(ctx, leg, pass, rumble);
  EXPECT_EQ(rumbles.size(), 1u);
  supervise_reception(ctx);
  EXPECT_EQ(leg.view.control->gamepads, 0);
}

// The host's `injected` takes the acknowledged input out of the waiting ones and, once the clocks' offset is known,
// gives a latency sample in the viewer's time; an unknown sequence changes nothing.
TEST_F(Supervision, AnInjectedAcknowledgementTakesItsInputOutOfTheWaitingOnes) {
  namespace c = protocol::control;
  auto& leg = controlled_leg();
  auto& channel = *leg.control_channel;
  for (std::uint32_t seq : {3U, 4U, 5U})
    (void)track_sent_input(channel, 5, c::KeyDown{}, seq, clock.now(), 1'000'000 + seq * 1000);
  ASSERT_EQ(channel.pending_inputs.size(), 3u);
  auto acknowledge = [&](std::uint32_t seq, std::uint64_t taken_us) {
    WatchLegPass pass;
    on_host_control_message(ctx, leg, pass, c::encode(c::Injected{seq, taken_us}));
    return pass.dirty;
  };

  EXPECT_TRUE(acknowledge(4, 0));
  ASSERT_EQ(channel.pending_inputs.size(), 2u);
  EXPECT_EQ(channel.pending_inputs[0].sequence, 3u);
  EXPECT_EQ(channel.pending_inputs[1].sequence, 5u);
  EXPECT_EQ(leg.view.control->inputs_injected, 1u);
  EXPECT_TRUE(channel.input_latency_ms.empty()) << "no offset yet, no sample";

  EXPECT_FALSE(acknowledge(42, 0));
  EXPECT_EQ(channel.pending_inputs.size(), 2u);
  EXPECT_EQ(leg.view.control->inputs_injected, 1u);

  // The host's clock runs 500 ms ahead: taken at its 1.5175 s is the viewer's 1.0175 s, 12.5 ms after the send.
  leg.view.control->clock_offset_us = 500'000;
  EXPECT_TRUE(acknowledge(5, 1'517'500));
  EXPECT_TRUE(acknowledge(3, 1'503'000));
  EXPECT_TRUE(channel.pending_inputs.empty());
  EXPECT_EQ(leg.view.control->inputs_injected, 3u);
  EXPECT_EQ(channel.input_latency_ms, (std::vector<float>{12.5F, 0.0F}));
}

// The host's pointer position is kept as the message carries it: a pointer in the right and bottom halves of
// the host's screen stays above 32767.
TEST_F(Supervision, TheHostPointerKeepsItsUnsignedPosition) {
  auto& leg = controlled_leg();
  WatchLegPass pass;
  on_host_control_message(ctx, leg, pass,
                          protocol::control::encode(protocol::control::CursorPos{49151, 65535, true, false}));
  ASSERT_TRUE(leg.view.cursor.has_value());
  EXPECT_EQ(leg.view.cursor->x, 49151);
  EXPECT_EQ(leg.view.cursor->y, 65535);
  EXPECT_EQ(leg.view.cursor->flags, 1);
  EXPECT_TRUE(pass.dirty);
}

}  // namespace
}  // namespace zorvane::session
