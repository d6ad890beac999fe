#include "app/session/reception.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "app/media/gst_ref.hpp"
#include "app/media/reception_bus.hpp"
#include "app/session/input_forwarding.hpp"
#include "app/session/state_channel.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/test_log_capture.hpp"
#include "app/session/watching.hpp"
#include "client/test_peer.hpp"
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
  WatchLeg& leg(SessionId stream, bool low_latency = false) {
    return ctx.watch_legs.try_emplace(stream, stream, clock.now(), low_latency).first->second;
  }
  // One second of watching: the second's largest audio lead, then the housekeeping tick that takes it.
  void second(WatchLeg& l, std::optional<std::int64_t> lead) {
    l.max_audio_lead_ms = lead;
    clock.advance(std::chrono::seconds(1));
    supervise_reception(ctx);
  }
  std::vector<std::string> notices() {
    const auto s = rx.copy();
    return {s.notices.begin(), s.notices.end()};
  }

  // Outlives the context: the legs' peers are made on it.
  boost::asio::io_context io;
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

// ---- audio re-anchoring ----

struct AnchorRow {
  const char* name;
  bool low_latency;
  std::vector<std::optional<std::int64_t>> leads;  // one a second
  std::vector<std::uint64_t> corrections;          // the count after each second
  std::int64_t offset_ms;
  friend void PrintTo(const AnchorRow& row, std::ostream* os) { *os << row.name; }
};

class Reanchoring : public Supervision, public ::testing::WithParamInterface<AnchorRow> {};

// A correction takes the second strike in a row over the threshold (20 ms while the leg is new and uncorrected),
// then two seconds pass without one.
TEST_P(Reanchoring, CorrectsOnTheSecondStrikeInARow) {
  const auto& row = GetParam();
  auto& l = leg(5, row.low_latency);
  std::vector<std::uint64_t> corrections;
  for (const auto& lead : row.leads) {
    second(l, lead);
    EXPECT_FALSE(l.max_audio_lead_ms.has_value()) << "each second's sample is taken";
    corrections.push_back(l.lipsync.anchor_corrections);
  }
  EXPECT_EQ(corrections, row.corrections);
  EXPECT_EQ(l.lipsync.anchor_offset_ns, row.offset_ms * 1'000'000);
}

constexpr std::optional<std::int64_t> kNone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Rows, Reanchoring,
    ::testing::Values(
        AnchorRow{"new_buffered_leg_corrects_50ms", false, {50, 50}, {0, 1}, -50},
        AnchorRow{"after_the_first_correction_80ms_holds", false, {50, 50, 50, 50, 50, 50}, {0, 1, 1, 1, 1, 1}, -50},
        AnchorRow{"tenth_second_is_still_new",
                  false,
                  {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, 50, 50},
                  {0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                  -50},
        AnchorRow{"eleventh_second_is_not",
                  false,
                  {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, 50, 50},
                  {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                  0},
        AnchorRow{"one_second_over_never_corrects", true, {30, kNone, 30, 10, 30, 20}, {0, 0, 0, 0, 0, 0}, 0},
        AnchorRow{"two_in_a_row_then_two_seconds_of_cooldown", true, {30, 30, 30, 30, 30, 30}, {0, 1, 1, 1, 1, 2}, -60},
        AnchorRow{"a_lead_equal_to_the_threshold_is_no_strike", true, {20, 20, 20, -20, -20}, {0, 0, 0, 0, 0}, 0},
        AnchorRow{"late_audio_moves_the_offset_forward", true, {-35, -35}, {0, 1}, 35},
        AnchorRow{
            "cooldown_passes_without_samples_too", true, {30, 30, kNone, kNone, 30, 30}, {0, 1, 1, 1, 1, 2}, -60}),
    [](const auto& info) { return std::string(info.param.name); });

// The offset lands on the audio jitter buffer as its "ts-offset", and each correction is logged.
TEST_F(Supervision, AReanchoringMovesTheAudioJitterBuffersTsOffset) {
  gst_init(nullptr, nullptr);
  testing::LogCapture log;
  auto& l = leg(5, true);
  l.audio.emplace();
  l.audio->pipeline = media::OwnedPipeline(
      media::GstRef<GstElement>::adopt(gst_parse_launch("rtpjitterbuffer name=audio_jitter ! fakesink", nullptr)));
  ASSERT_TRUE(l.audio->pipeline);
  auto jitter = media::GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(l.audio->pipeline.get()), "audio_jitter"));
  auto ts_offset = [&] {
    gint64 value = 0;
    g_object_get(jitter.get(), "ts-offset", &value, nullptr);
    return value;
  };
  second(l, 30);
  EXPECT_EQ(ts_offset(), 0);
  second(l, 30);
  EXPECT_EQ(ts_offset(), -30'000'000);
  EXPECT_TRUE(log.saw("áudio reancorado na chegada stream=5 error_ms=30 offset_ms=-30 corrections=1"));
  second(l, kNone);
  second(l, kNone);
  second(l, -45);
  second(l, -45);
  EXPECT_EQ(ts_offset(), 15'000'000);
  EXPECT_TRUE(log.saw("áudio reancorado na chegada stream=5 error_ms=-45 offset_ms=15 corrections=2"));
}

// Audio later than the jitter buffer's latency, second after second, warns at its 10th second and every minute
// after that; one second on time starts the count again.
TEST_F(Supervision, AudioLaterThanItsJitterBufferWarnsAtTenSecondsThenEveryMinute) {
  testing::LogCapture log(1000);
  auto& l = leg(5, true);
  ASSERT_EQ(l.clock.latency_ms, 20u);
  const std::string warning = "áudio chegando atrasado além do jitter buffer";
  std::vector<std::uint32_t> warned_at;
  std::size_t seen = 0;
  auto late_seconds = [&](int n, std::int64_t lead) {
    for (int i = 0; i < n; ++i) {
      second(l, lead);
      const auto lines = log.lines_with(warning);
      if (lines.size() > seen) {
        seen = lines.size();
        warned_at.push_back(l.lipsync.late_audio_secs);
        EXPECT_NE(lines.back().find(fmt::format("secs={} error_ms={}", l.lipsync.late_audio_secs, lead)),
                  std::string::npos)
            << lines.back();
        EXPECT_NE(lines.back().find("jitter_ms=20"), std::string::npos) << lines.back();
      }
    }
  };
  late_seconds(131, -21);
  EXPECT_EQ(warned_at, (std::vector<std::uint32_t>{10, 70, 130}));
  late_seconds(1, -20);
  EXPECT_EQ(l.lipsync.late_audio_secs, 0u) << "exactly the latency is on time";
  late_seconds(9, -30);
  second(l, kNone);
  EXPECT_EQ(warned_at.size(), 3u) << "a second without lateness starts again";
  late_seconds(10, -30);
  EXPECT_EQ(warned_at, (std::vector<std::uint32_t>{10, 70, 130, 10}));
}

// ---- pings ----

// A peer whose data channels show open but has no association under them: every ping attempt writes nothing,
// which is enough to see when attempts are made.
TEST_F(Supervision, PingsStartAtTheFirstCallWithAnOpenChannelAndStayAWholeSecondApart) {
  auto& l = controlled_leg();
  l.peer.emplace(client::testing::make_peer(io));
  struct Step {
    std::chrono::milliseconds after;
    bool open;
    std::uint32_t attempts;
  };
  const std::vector<Step> steps{{0ms, false, 0},   {200ms, true, 1}, {500ms, true, 1}, {400ms, true, 1},
                                {100ms, true, 2},  {900ms, true, 2}, {100ms, true, 3}, {3000ms, true, 4},
                                {500ms, false, 4}, {600ms, true, 5}};
  for (const auto& step : steps) {
    clock.advance(step.after);
    l.peer->channels[0] = client::ChannelEntry{1, step.open};
    l.peer->channels[1] = client::ChannelEntry{3, step.open};
    supervise_reception(ctx);
    EXPECT_EQ(l.control_channel->ping_sequence, step.attempts) << "at " << (clock.now() - l.since).count();
    EXPECT_EQ(l.view.control->channels_open, step.open);
  }
  EXPECT_TRUE(l.control_channel->pending_pings.empty()) << "nothing was written";
  EXPECT_EQ(l.view.control->pings_sent, 0u);
  EXPECT_EQ(l.control_channel->last_ping_at, clock.now());
}

// ---- control asks ----

TEST_F(Supervision, OwnControlAsksGoWhenAnsweredUnwatchedTooOldOrWithoutAnInstant) {
  constexpr SessionId kOwn = 7;
  for (SessionId stream : {5, 6, 8, 10, 11})
    (void)leg(stream);
  const MonoTime now = clock.now() + std::chrono::minutes(2);
  {
    auto& s = ctx.room;
    s.own_session = kOwn;
    s.control_asks = {
        {now - 59'900ms, 5, protocol::ControlKind::Control},  // 59 whole seconds: kept
        {now - 60s, 6, protocol::ControlKind::Play},          // 60: gone
        {std::nullopt, 8, protocol::ControlKind::Control},    // no instant: gone
        {now - 1s, 9, protocol::ControlKind::Control},        // not watched: gone
        {now - 1s, 10, protocol::ControlKind::Control},       // answered: the own session plays on it
        {now - 1s, 11, protocol::ControlKind::Control},       // somebody else plays: kept
    };
    s.control_players = {{{{kOwn, true, true, false}}, 10}, {{{3, true, true, false}}, 11}};
  }
  clock.advance(std::chrono::minutes(2));
  supervise_reception(ctx);
  std::vector<SessionId> kept;
  const auto after = rx.copy();
  for (const auto& a : after.control_asks)
    kept.push_back(a.stream);
  EXPECT_EQ(kept, (std::vector<SessionId>{5, 11}));
}

// ---- the decoder ----

// A stand-in for a running decoder: its pipeline, counters and slot, decoding to 8 bits with `element`.
WatchVideo stand_in_video(std::string_view element, const char* description = "fakesrc ! fakesink") {
  WatchVideo video;
  auto& p = video.playout;
  p.slot = std::make_shared<decode::FrameSlot>();
  p.frames_decoded = std::make_shared<std::atomic<std::uint64_t>>(0);
  p.last_frame_at = std::make_shared<decode::FrameTime>();
  p.gate = std::make_shared<playout::KeyframeGate>();
  p.gate->awaiting_keyframe = false;
  p.anchor = std::make_shared<playout::ClockAnchor>();
  p.decoder = decode::DecoderCandidate{element, false};
  p.pipeline = media::OwnedPipeline(media::GstRef<GstElement>::adopt(gst_parse_launch(description, nullptr)));
  return video;
}

// A 10-bit picture on an 8-bit decode path rebuilds the decoder once, without excluding it; the next decoder of
// the leg is left alone whatever it reads.
TEST_F(Supervision, ATenBitSignalOnAnEightBitPathRebuildsTheDecoderOnce) {
  gst_init(nullptr, nullptr);
  testing::LogCapture log;
  auto& l = leg(5);
  l.view.color.depth = protocol::BitDepth::Ten;
  l.video.emplace(stand_in_video("avdec_h265"));
  clock.advance(1s);
  supervise_reception(ctx);
  EXPECT_FALSE(l.video.has_value());
  EXPECT_TRUE(l.ten_bit_rebuilt);
  EXPECT_EQ(l.view.failure, std::optional<std::string_view>("ten_bit_rebuild"));
  EXPECT_TRUE(l.excluded_decoders.empty());
  EXPECT_EQ(l.recovery.generation(), 1u);
  EXPECT_EQ(log.lines_with("sinal de 10 bits sem anúncio: reconstruindo a decodificação em 16 bits").size(), 1u);

  l.video.emplace(stand_in_video("avdec_h265"));
  clock.advance(1s);
  supervise_reception(ctx);
  EXPECT_TRUE(l.video.has_value()) << "rebuilt once per leg";
  EXPECT_EQ(l.recovery.generation(), 1u);
  EXPECT_EQ(log.lines_with("sinal de 10 bits sem anúncio").size(), 1u);
}

// Posts an error from the pipeline's element `element`.
void post_error(GstElement* pipeline, const char* element, const char* text, const char* debug) {
  auto source = media::GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline), element));
  GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, text);
  gst_element_post_message(source.get(), gst_message_new_error(GST_OBJECT(source.get()), error, debug));
  g_error_free(error);
}

// Several failures of one decoder in one pass give one notice with the first text, and the decoder is stopped and
// left out; each stream gets its own notice.
TEST_F(Supervision, DecoderFailuresOfOnePassGiveOneNoticePerStream) {
  gst_init(nullptr, nullptr);
  auto& five = leg(5);
  auto& six = leg(6);
  for (auto* l : {&five, &six}) {
    l->video.emplace(stand_in_video("avdec_h264", "fakesrc name=feed ! fakesink"));
    auto bus = decode::watch_pipeline_bus(l->video->playout.pipeline.get());
    ASSERT_TRUE(bus.has_value()) << bus.error();
    l->video->playout.bus.emplace(std::move(*bus));
  }
  post_error(five.video->playout.pipeline.get(), "feed", "primeiro", "a");
  post_error(five.video->playout.pipeline.get(), "feed", "segundo", "b");
  gst_element_post_message(six.video->playout.pipeline.get(),
                           gst_message_new_eos(GST_OBJECT(six.video->playout.pipeline.get())));
  post_error(six.video->playout.pipeline.get(), "feed", "depois do fim", "c");
  (void)notices();
  const auto before = rx.copy().notices.size();
  clock.advance(1s);
  supervise_reception(ctx);
  const auto all = notices();
  const std::vector<std::string> added(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_EQ(added, (std::vector<std::string>{"decodificação de membro 5 falhou: primeiro (a)",
                                             "decodificação de membro 6 falhou: fim do vídeo"}));
  for (auto* l : {&five, &six}) {
    EXPECT_FALSE(l->video.has_value());
    EXPECT_EQ(l->excluded_decoders, std::vector<std::string>{"avdec_h264"});
    EXPECT_EQ(l->view.failure, std::optional<std::string_view>("decoder_pipeline_failed"));
  }
  ASSERT_TRUE(five.view.decoder_event.has_value());
  EXPECT_EQ(*five.view.decoder_event,
            (nlohmann::json{{"kind", "error"}, {"element", "feed"}, {"code", "decoder_pipeline_failed"}}));
}

}  // namespace
}  // namespace zorvane::session
