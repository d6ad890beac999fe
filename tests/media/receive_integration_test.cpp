// Real RTP from GStreamer senders through the receive pipelines: pictures in the frame slot, sound through the
// audio pipeline, the key-frame gate on a real stream.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>

#include "app/cli/gst_checks.hpp"
#include "app/diag/viewer_latency_trace.hpp"
#include "app/media/decode_catalogue.hpp"
#include "app/media/pipeline.hpp"
#include "app/media/receive_pipeline.hpp"
#include "app/media/reception_bus.hpp"
#include "app/media/reception_stats.hpp"
#include "app/media/reorder.hpp"
#include "app/media/rtp_batch.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/test_env.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/rtp_test_sender.hpp"
#include "tests/support/sound_server.hpp"

using zorvane::test::LogCapture;

namespace zorvane::decode {
namespace {

using testing::EncodedRtp;
using testing::record_rtp;
using testing::wait_until;

constexpr const char* kVideoSource =
    "videotestsrc num-buffers=45 pattern=smpte ! video/x-raw,format=I420,width=320,height=240,framerate=30/1";

class Receive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
  void SetUp() override { unsetenv("ZORVANE_DECODER"); }
};

struct CodecCase {
  const char* name;
  VideoCodec codec;
  std::uint8_t payload_type;
  const char* encoder;  // an element that must exist for the row to run
  const char* encode_and_pay;
  bool low_latency;
};

class Codecs : public Receive, public ::testing::WithParamInterface<CodecCase> {};

// Pushes the packets through the reorder buffer at the stream's own frame rate, as a network delivers them, a few
// of them swapped with their successor. (All at once, the jitter buffer would give many frames one time stamp.)
void push_through_reorder(const EncodedRtp& rtp, VideoPlayout& playout, ReorderBuffer& reorder) {
  std::vector<std::size_t> order(rtp.packets.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  for (std::size_t i = 3; i + 1 < order.size(); i += 7)
    std::swap(order[i], order[i + 1]);
  std::size_t frame = 0;
  for (std::size_t i : order) {
    if (rtp.frame_of_packet[i] > frame) {
      frame = rtp.frame_of_packet[i];
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    // The session notes every packet in the stream's latency trace as it arrives.
    const auto& p = rtp.packets[i];
    std::uint32_t timestamp = (std::uint32_t{p[4]} << 24) | (std::uint32_t{p[5]} << 16) | (p[6] << 8) | p[7];
    latency_trace::viewer_note_packet(*playout.trace, timestamp, (p[1] & 0x80) != 0,
                                      static_cast<std::uint32_t>(p.size()), std::nullopt, runtime::system_clock().now(),
                                      runtime::system_clock().wall_now());
    for (auto& ready : reorder_push(reorder, rtp.packets[i], runtime::system_clock().now())) {
      ASSERT_TRUE(push_rtp(playout, std::move(ready)));
    }
  }
}

TEST_P(Codecs, PicturesReachTheFrameSlot) {
  const auto& c = GetParam();
  if (!cli::has_gst_element(c.encoder)) GTEST_SKIP() << c.encoder << " is not installed";
  auto rtp = record_rtp(kVideoSource, c.encode_and_pay);
  ASSERT_TRUE(rtp) << rtp.error();
  ASSERT_GT(rtp->packets.size(), 45u);

  ReceiveClock clock = make_receive_clock(c.low_latency);
  std::vector<std::string> rejected;
  recovery::RecoveryWindow window;
  int repaints = 0;
  VideoBuildRequest request;
  request.negotiated = {c.payload_type, c.codec, c.name, false};
  request.clock = &clock;
  request.stream = 7;
  request.repaint = [&] { ++repaints; };
  auto built = build_video_playout(request, rejected, window);
  ASSERT_TRUE(built) << built.error().text;
  EXPECT_TRUE(rejected.empty());
  EXPECT_FALSE(built->hardware);
  ASSERT_TRUE(watch_pipeline_bus(built->playout));
  ReorderBuffer reorder;
  reorder_reset(reorder, c.low_latency);
  push_through_reorder(*rtp, built->playout, reorder);

  auto& playout = built->playout;
  ASSERT_TRUE(wait_until([&] { return playout.frames_decoded->load() >= 30; }))
      << "decoded " << playout.frames_decoded->load();
  auto frame = playout.slot->latest();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 320u);
  EXPECT_EQ(frame->height, 240u);
  EXPECT_EQ(frame->format, FrameFormat::Rgba8);
  EXPECT_EQ(frame->pixels.size(), 320u * 240u * 4u);
  EXPECT_GT(mean_brightness(frame->pixels.bytes()), 20.0f);
  EXPECT_TRUE(frame->pts.has_value());
  EXPECT_TRUE(playout.last_frame_at->get().has_value());
  EXPECT_GE(repaints, 30);
  EXPECT_TRUE(playout.anchor->get().has_value());
  EXPECT_TRUE(shown_video_timestamp(playout).has_value());
  EXPECT_FALSE(playout.gate->awaiting_keyframe.load());

  auto caps = decoder_output_caps(playout);
  ASSERT_TRUE(caps);
  EXPECT_EQ(color_spec_from_caps(caps->get()).depth, protocol::BitDepth::Eight);
  if (c.low_latency) {
    EXPECT_EQ(video_jitter_counters(playout), std::nullopt);
  } else {
    auto counters = video_jitter_counters(playout);
    ASSERT_TRUE(counters);
    EXPECT_GT(counters->pushed, 0u);
  }
  // The pipeline's probes stamped the picture at every stage the trace knows; the UI's upload completes it.
  auto timing = latency_trace::viewer_mark_texture(*playout.trace, *frame->pts, runtime::system_clock().now(),
                                                   runtime::system_clock().wall_now());
  ASSERT_TRUE(timing);
  EXPECT_TRUE(timing->first_arrival_at && timing->jitter_out_at && timing->decoder_in_at && timing->decoded_at &&
              timing->sink_in_at && timing->frame_out_at);
  EXPECT_FALSE(timing->gpu);

  // Nothing went wrong on the way.
  while (auto message = playout.bus->messages.try_receive()) {
    EXPECT_NE(GST_MESSAGE_TYPE(message->get()), GST_MESSAGE_ERROR)
        << std::get<bus::Event>(describe_bus_message(message->get())).text;
  }
  // A stopped pipeline refuses what is pushed into it.
  gst_element_set_state(playout.pipeline.get(), GST_STATE_NULL);
  EXPECT_FALSE(push_rtp(playout, rtp->packets[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Receive, Codecs,
    ::testing::Values(
        CodecCase{"h264_x264", VideoCodec::H264, 102, "x264enc",
                  "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! rtph264pay name=pay pt=102 "
                  "config-interval=-1 mtu=1200",
                  false},
        CodecCase{"h264_openh264", VideoCodec::H264, 102, "openh264enc",
                  "openh264enc gop-size=15 ! rtph264pay name=pay pt=102 config-interval=-1 mtu=1200", false},
        CodecCase{"h264_low_latency", VideoCodec::H264, 96, "x264enc",
                  "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! rtph264pay name=pay pt=96 "
                  "config-interval=-1 mtu=1200",
                  true},
        CodecCase{"h265_x265", VideoCodec::H265, 104, "x265enc",
                  "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! rtph265pay name=pay pt=104 "
                  "config-interval=-1 mtu=1200",
                  false},
        CodecCase{"vp8", VideoCodec::Vp8, 98, "vp8enc",
                  "vp8enc deadline=1 keyframe-max-dist=15 ! rtpvp8pay name=pay pt=98 mtu=1200", false},
        CodecCase{"vp9", VideoCodec::Vp9, 100, "vp9enc",
                  "vp9enc deadline=1 keyframe-max-dist=15 ! rtpvp9pay name=pay pt=100 mtu=1200", false}),
    [](const auto& info) { return std::string(info.param.name); });

// What leaves "src": each buffer's stamps, in order, whether it came alone or in a list.
struct LeftSource {
  std::mutex mutex;
  std::vector<std::uint64_t> dts;
  std::vector<std::uint64_t> pts;
};

GstPadProbeReturn note_left_source(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* left = static_cast<LeftSource*>(data);
  std::lock_guard lock(left->mutex);
  const auto note = [&](GstBuffer* b) {
    left->dts.push_back(GST_BUFFER_DTS(b));
    left->pts.push_back(GST_BUFFER_PTS(b));
  };
  if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info); GST_IS_BUFFER(buffer)) {
    note(buffer);
  } else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info); list != nullptr) {
    for (guint i = 0; i < gst_buffer_list_length(list); ++i)
      note(gst_buffer_list_get(list, i));
  }
  return GST_PAD_PROBE_OK;
}

// Without and with the jitter buffer (low latency first).
class Batched : public Receive, public ::testing::WithParamInterface<bool> {};

// A frame's packets pushed as one list: every packet leaves the source with the arrival it was stamped with (the
// source's own stamping would give the list one time), and the stream decodes.
TEST_P(Batched, EachPacketOfAListKeepsItsOwnArrival) {
  const bool low_latency = GetParam();
  if (!cli::has_gst_element("x264enc")) GTEST_SKIP() << "x264enc is not installed";
  auto rtp = record_rtp(kVideoSource,
                        "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! rtph264pay name=pay pt=96 "
                        "config-interval=-1 mtu=1200");
  ASSERT_TRUE(rtp) << rtp.error();
  ReceiveClock clock = make_receive_clock(low_latency);
  std::vector<std::string> rejected;
  recovery::RecoveryWindow window;
  VideoBuildRequest request;
  request.negotiated = {96, VideoCodec::H264, "H264", false};
  request.clock = &clock;
  auto built = build_video_playout(request, rejected, window);
  ASSERT_TRUE(built) << built.error().text;
  auto& playout = built->playout;
  LeftSource left;
  auto pad = media::static_pad(GST_ELEMENT(playout.source.get()), "src");
  ASSERT_TRUE(pad);
  gst_pad_add_probe(pad.get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    note_left_source, &left, nullptr);

  std::vector<std::uint64_t> given;
  RtpBatch batch;
  std::size_t frame = 0;
  for (std::size_t i = 0; i < rtp->packets.size(); ++i) {
    if (rtp->frame_of_packet[i] > frame) {
      ASSERT_TRUE(push_rtp(playout.source.get(), batch));
      EXPECT_FALSE(batch.list);
      frame = rtp->frame_of_packet[i];
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    // Apart by at least 1 ns even where the clock reads the same twice.
    const std::uint64_t arrival = pipeline_running_time(clock) + i;
    given.push_back(arrival);
    batch_rtp(batch, rtp->packets[i], arrival);
  }
  ASSERT_TRUE(push_rtp(playout.source.get(), batch));
  ASSERT_TRUE(wait_until([&] { return playout.frames_decoded->load() >= 30; }))
      << "decoded " << playout.frames_decoded->load();
  // The last list may still be on its way out of the source.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(left.mutex);
    return left.dts.size() >= given.size();
  }));
  std::lock_guard lock(left.mutex);
  ASSERT_EQ(left.dts.size(), given.size());
  for (std::size_t i = 0; i < given.size(); ++i) {
    EXPECT_EQ(left.dts[i], given[i]) << "packet " << i;
    EXPECT_EQ(left.pts[i], given[i]) << "packet " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Receive, Batched, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "low_latency" : "jitter_buffer"); });

TEST_F(Receive, Av1WithoutAPayloaderTakesTheMissingElementPath) {
  if (cli::has_gst_element("rtpav1pay") && cli::has_gst_element("rtpav1depay"))
    GTEST_SKIP() << "this GStreamer carries AV1 over RTP";
  auto sender = record_rtp(kVideoSource, "av1enc ! rtpav1pay name=pay pt=45");
  ASSERT_FALSE(sender);
  EXPECT_NE(sender.error().find("rtpav1pay"), std::string::npos) << sender.error();

  LogCapture log(runtime::logger("zorvane_app::session"), {.level = spdlog::level::trace});
  ReceiveClock clock = make_receive_clock(false);
  std::vector<std::string> rejected;
  recovery::RecoveryWindow window;
  VideoBuildRequest request;
  request.negotiated = {45, VideoCodec::Av1, "Av1", false};
  request.clock = &clock;
  auto built = build_video_playout(request, rejected, window);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().text, "nenhum decodificador AV1 conseguiu iniciar");
  EXPECT_TRUE(log.saw("elemento") || log.saw("no element"));
  EXPECT_TRUE(log.saw("rtpav1depay"));
}

TEST_F(Receive, DeltaFramesWaitForKeyFramesAtTheStartAndAfterALoss) {
  auto rtp = record_rtp(kVideoSource,
                        "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10 bframes=0 "
                        "option-string=scenecut=0 ! rtph264pay name=pay pt=96 config-interval=-1 mtu=600");
  ASSERT_TRUE(rtp) << rtp.error();
  ASSERT_GE(rtp->key_frame.size(), 45u);
  ASSERT_TRUE(rtp->key_frame[0] && rtp->key_frame[10] && rtp->key_frame[20] && rtp->key_frame[30]);
  ASSERT_FALSE(rtp->key_frame[5]);

  ReceiveClock clock = make_receive_clock(true);
  std::vector<std::string> rejected;
  recovery::RecoveryWindow window;
  VideoBuildRequest request;
  request.negotiated = {96, VideoCodec::H264, "H264", false};
  request.clock = &clock;
  auto built = build_video_playout(request, rejected, window);
  ASSERT_TRUE(built) << built.error().text;
  auto& playout = built->playout;

  // What gets past the gate, in order: true for a key frame.
  struct Passed {
    std::mutex mutex;
    std::vector<bool> keys;
    std::size_t size() {
      std::lock_guard lock(mutex);
      return keys.size();
    }
  } passed;
  GstElement* dec = gst_bin_get_by_name(GST_BIN(playout.pipeline.get()), "dec");
  GstPad* dec_sink = gst_element_get_static_pad(dec, "sink");
  gst_pad_add_probe(
      dec_sink, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* p = static_cast<Passed*>(data);
        std::lock_guard lock(p->mutex);
        p->keys.push_back(!GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT));
        return GST_PAD_PROBE_OK;
      },
      &passed, nullptr);
  gst_object_unref(dec_sink);
  gst_object_unref(dec);

  // Join in the middle of the first group of pictures: frames 5 … 24.
  std::size_t frame_26_packet = 0;
  for (std::size_t i = 0; i < rtp->packets.size(); ++i) {
    std::size_t frame = rtp->frame_of_packet[i];
    if (frame >= 5 && frame < 25) {
      ASSERT_TRUE(push_rtp(playout, rtp->packets[i]));
    }
    if (frame == 26 && frame_26_packet == 0) frame_26_packet = i;
  }
  ASSERT_TRUE(wait_until([&] { return passed.size() >= 15; })) << passed.size();
  {
    std::lock_guard lock(passed.mutex);
    ASSERT_EQ(passed.keys.size(), 15u);
    EXPECT_TRUE(passed.keys.front());
  }
  EXPECT_FALSE(playout::take_gap_seen(*playout.gate));

  // Frames 25 … 44 with the first packet of frame 26 lost: 26 … 29 are held back until the key frame 30.
  for (std::size_t i = 0; i < rtp->packets.size(); ++i) {
    std::size_t frame = rtp->frame_of_packet[i];
    if (frame >= 25 && frame < 45 && i != frame_26_packet) {
      ASSERT_TRUE(push_rtp(playout, rtp->packets[i]));
    }
  }
  std::size_t expected = 15 + 1 + 15;  // frame 25, then 30 … 44
  ASSERT_TRUE(wait_until([&] { return passed.size() >= expected; })) << passed.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard lock(passed.mutex);
  ASSERT_EQ(passed.keys.size(), expected);
  EXPECT_FALSE(passed.keys[15]);
  EXPECT_TRUE(passed.keys[16]);
  EXPECT_TRUE(playout::take_gap_seen(*playout.gate));
}

TEST_F(Receive, OpusPlaysThroughTheSoundServerOnTheSharedClock) {
  testing::SoundServer server;
  ASSERT_TRUE(server.ready()) << server.why_not();
  runtime::testing::EnvGuard env;
  env.set("PULSE_SERVER", server.pulse_server());
  auto rtp = record_rtp("audiotestsrc num-buffers=150 wave=sine volume=0.5 ! audio/x-raw,rate=48000,channels=2",
                        "opusenc ! rtpopuspay name=pay pt=111");
  ASSERT_TRUE(rtp) << rtp.error();
  ReceiveClock clock = make_receive_clock(false);
  auto audio = start_audio_playout(111, clock);
  ASSERT_TRUE(audio) << pipeline_error_to_string(audio.error());
  ASSERT_TRUE(watch_pipeline_bus(*audio));
  g_object_set(audio->volume.get(), "volume", 0.8, "mute", FALSE, nullptr);
  for (auto& packet : rtp->packets)
    ASSERT_TRUE(push_rtp(*audio, packet));

  std::optional<LevelReading> level;
  ASSERT_TRUE(wait_until([&] {
    while (auto m = audio->bus->messages.try_receive()) {
      if (auto l = level_from_message(m->get())) level = l;
    }
    return level.has_value() && level->rms > -40.0f;
  })) << (level ? level->rms : -999.0f);
  auto anchor = audio_anchor(*audio);
  ASSERT_TRUE(anchor);
  auto offset = audio_playout_offset_ms(*audio, anchor->rtp_timestamp, pipeline_running_time(clock));
  ASSERT_TRUE(offset);
  // The anchored packet left the jitter buffer already; it plays within the pipeline latency from now.
  EXPECT_LT(*offset, 1000);
  auto counters = audio_jitter_counters(*audio);
  ASSERT_TRUE(counters);
  EXPECT_GT(counters->pushed, 0u);
  // The sound server consumes it in real time: what is heard moves on.
  std::optional<std::uint32_t> heard;
  ASSERT_TRUE(wait_until([&] { return (heard = heard_audio_timestamp(*audio)).has_value(); }));
  ASSERT_TRUE(wait_until([&] {
    auto now = heard_audio_timestamp(*audio);
    return now && static_cast<std::int32_t>(*now - *heard) >= 4800;
  }));
}

}  // namespace
}  // namespace zorvane::decode
