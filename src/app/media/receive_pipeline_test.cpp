#include "app/media/receive_pipeline.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

#include "app/media/reception_stats.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/test_env.hpp"
#include "tests/support/log_capture.hpp"

using zorvane::test::LogCapture;

namespace zorvane::decode {
namespace {

class ReceiveGst : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST(ReceiveText, H264NormalMode) {
  EXPECT_EQ(video_receive_description(VideoCodec::H264, 102, {"avdec_h264", false}, false),
            "appsrc name=src is-live=true format=time do-timestamp=true "
            "caps=\"application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=102\" ! "
            "rtpjitterbuffer name=video_jitter latency=200 ! rtph264depay name=depay ! h264parse ! avdec_h264 "
            "name=dec ! videoconvert ! video/x-raw,format=RGBA ! appsink name=frames sync=true max-buffers=2 "
            "drop=true");
}

TEST(ReceiveText, LowLatencyHasNoJitterBufferAndAFlexibleVaDecoder) {
  EXPECT_EQ(video_receive_description(VideoCodec::H264, 96, {"vah264dec", true}, true),
            "appsrc name=src is-live=true format=time do-timestamp=true "
            "caps=\"application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=96\" ! "
            "rtph264depay name=depay ! h264parse ! vah264dec name=dec compliance=flexible ! vapostproc ! "
            "videoconvert ! video/x-raw,format=RGBA ! appsink name=frames sync=false max-buffers=1 drop=true");
  EXPECT_EQ(video_receive_description(VideoCodec::H264, 96, {"vah264dec", true}, false).find("compliance"),
            std::string::npos);
  EXPECT_NE(video_receive_description(VideoCodec::H264, 96, {"d3d11h264dec", true}, true)
                .find("d3d11h264dec name=dec compliance=flexible"),
            std::string::npos);
}

TEST(ReceiveText, Vp8HasNoParser) {
  auto text = video_receive_description(VideoCodec::Vp8, 98, {"vp8dec", false}, false);
  EXPECT_NE(text.find("latency=200 ! rtpvp8depay name=depay ! vp8dec name=dec ! videoconvert"), std::string::npos)
      << text;
  EXPECT_NE(text.find("encoding-name=VP8,"), std::string::npos);
}

TEST(ReceiveText, Audio) {
  EXPECT_EQ(audio_receive_description(111, false),
            "appsrc name=src is-live=true format=time do-timestamp=true "
            "caps=\"application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111\" ! "
            "rtpjitterbuffer name=audio_jitter mode=synced latency=200 do-lost=true ! rtpopusdepay ! opusdec "
            "plc=true use-inband-fec=false ! audioconvert ! audioresample ! level name=lvl interval=100000000 "
            "post-messages=true ! volume name=vol ! pulsesink");
  auto low = audio_receive_description(111, true);
  EXPECT_TRUE(low.ends_with("volume name=vol ! pulsesink processing-deadline=2000000")) << low;
}

TEST(SoftwareNotice, Texts) {
  EXPECT_EQ(software_decoding_notice(VideoCodec::H264, true, false), std::nullopt);
  EXPECT_EQ(software_decoding_notice(VideoCodec::Vp9, false, true),
            "Reprodução por software (CPU): forçada por ZORVANE_DECODER=software.");
  EXPECT_EQ(software_decoding_notice(VideoCodec::H265, false, false),
            "Reprodução por software (CPU): sua GPU não decodifica H.265 em hardware. Peça H.264 ao transmissor.");
  EXPECT_EQ(software_decoding_notice(VideoCodec::H264, false, false),
            "Reprodução por software (CPU): esta GPU (ou o driver dela) não decodifica H.264 em hardware.");
}

TEST_F(ReceiveGst, RunningTimeIsClockMinusBaseAndNeverNegative) {
  ReceiveClock clock = make_receive_clock(false);
  EXPECT_EQ(clock.latency_ms, 200u);
  EXPECT_EQ(make_receive_clock(true).latency_ms, 20u);
  std::uint64_t now = gst_clock_get_time(clock.clock.get());
  std::uint64_t running = pipeline_running_time(clock);
  EXPECT_LE(running, now - clock.base_time + 1'000'000'000ULL);
  clock.base_time = now + 3'600'000'000'000ULL;
  EXPECT_EQ(pipeline_running_time(clock), 0u);
}

TEST_F(ReceiveGst, SharedClockPutsBothPipelinesOnOneTimeLine) {
  ReceiveClock clock = make_receive_clock(false);
  clock.latency_ms = 140;
  GstElement* a = gst_parse_launch("fakesrc ! rtpjitterbuffer name=video_jitter ! fakesink", nullptr);
  GstElement* b = gst_parse_launch("fakesrc ! fakesink", nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  attach_shared_clock(clock, a, "video_jitter");
  attach_shared_clock(clock, b, "video_jitter");
  for (GstElement* p : {a, b}) {
    EXPECT_EQ(gst_element_get_base_time(p), clock.base_time);
    EXPECT_EQ(gst_element_get_start_time(p), GST_CLOCK_TIME_NONE);
    GstClock* used = gst_pipeline_get_clock(GST_PIPELINE(p));
    EXPECT_EQ(used, clock.clock.get());
    gst_object_unref(used);
    EXPECT_EQ(gst_pipeline_get_latency(GST_PIPELINE(p)), 200 * GST_MSECOND);
  }
  GstElement* jitter = gst_bin_get_by_name(GST_BIN(a), "video_jitter");
  guint latency = 0;
  g_object_get(jitter, "latency", &latency, nullptr);
  EXPECT_EQ(latency, 140u);
  set_jitter_latency(80, false, a, "video_jitter");
  g_object_get(jitter, "latency", &latency, nullptr);
  EXPECT_EQ(latency, 80u);
  EXPECT_EQ(gst_pipeline_get_latency(GST_PIPELINE(a)), 140 * GST_MSECOND);
  set_jitter_latency(60, true, a, "video_jitter");
  EXPECT_EQ(gst_pipeline_get_latency(GST_PIPELINE(a)), 140 * GST_MSECOND);
  gst_object_unref(jitter);
  gst_object_unref(a);
  gst_object_unref(b);
}

TEST_F(ReceiveGst, UnnegotiatedPayloadBuildsNothing) {
  ReceiveClock clock = make_receive_clock(false);
  runtime::ManualClock time;
  std::vector<std::string> rejected;
  recovery::RecoveryWindow window;
  VideoBuildRequest r;
  r.negotiated = {100, std::nullopt, "Pcmu", false};
  r.clock = &clock;
  r.time = &time;
  auto built = build_video_playout(r, rejected, window);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().text, "codec não suportado no payload 100: Pcmu");
  EXPECT_EQ(built.error().unsupported_codec, std::nullopt);
  EXPECT_TRUE(window.restarts.empty());
}

TEST_F(ReceiveGst, MissingDepayloaderRejectsTheDecoderWithTheParserText) {
  if (gst_element_factory_find("rtpav1depay") != nullptr) GTEST_SKIP() << "this GStreamer has an AV1 depayloader";
  LogCapture log(runtime::logger("zorvane_app::session"), {.level = spdlog::level::trace});
  ReceiveClock clock = make_receive_clock(false);
  runtime::ManualClock time;
  std::vector<std::string> rejected;
  recovery::RecoveryWindow window;
  VideoBuildRequest r;
  r.negotiated = {45, VideoCodec::Av1, "Av1", false};
  r.clock = &clock;
  r.time = &time;
  auto built = build_video_playout(r, rejected, window);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().text, "nenhum decodificador AV1 conseguiu iniciar");
  ASSERT_FALSE(rejected.empty());
  EXPECT_EQ(window.restarts.size(), rejected.size());
  EXPECT_TRUE(log.saw("decoder rejected; trying next candidate"));
  EXPECT_TRUE(log.saw("pipeline inválido: no element \\\"rtpav1depay\\\""));
  EXPECT_TRUE(log.saw("vídeo recebido no payload pt=45 codec=AV1 main10=false ten_bit=false"));
}

TEST_F(ReceiveGst, TenBitNeedsSixteenBitTextures) {
  LogCapture log(runtime::logger("zorvane_app::session"), {.level = spdlog::level::trace});
  ReceiveClock clock = make_receive_clock(false);
  runtime::ManualClock time;
  std::vector<std::string> rejected{"vp8dec"};
  recovery::RecoveryWindow window;
  VideoBuildRequest r;
  r.negotiated = {98, VideoCodec::Vp8, "Vp8", false};
  r.clock = &clock;
  r.announced_depth = protocol::BitDepth::Ten;
  r.time = &time;
  r.switches.sixteen_bit_textures = false;
  build_video_playout(r, rejected, window);
  EXPECT_TRUE(log.saw("ten_bit=false"));
  r.switches.sixteen_bit_textures = true;
  build_video_playout(r, rejected, window);
  EXPECT_TRUE(log.saw("ten_bit=true"));
}

TEST_F(ReceiveGst, AudioWithoutASoundServerIsAStartFailure) {
  // A start failure is the one the session retries with its back-off.
  runtime::testing::EnvGuard env;
  env.set("PULSE_SERVER", "unix:/nonexistent/zorvane-test/native");
  ReceiveClock clock = make_receive_clock(false);
  auto a = start_audio_playout(111, clock);
  ASSERT_FALSE(a);
  ASSERT_TRUE(std::holds_alternative<media::pipeline_error::Start>(a.error().v)) << pipeline_error_to_string(a.error());
  EXPECT_TRUE(pipeline_error_to_string(a.error()).starts_with("não foi possível iniciar o pipeline: "));
}

}  // namespace
}  // namespace zorvane::decode
