// Decoder fallback against stand-in GPU decoders that fail the ways real drivers do. Each test registers what it
// needs in its own process (ctest runs every test on its own).
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

#include "app/media/receive_pipeline.hpp"
#include "app/media/reception_bus.hpp"
#include "app/runtime/logging.hpp"
#include "tests/support/fake_gst_elements.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/rtp_test_sender.hpp"

using zorvane::test::LogCapture;

namespace zorvane::decode {
namespace {

using testing::record_rtp;
using testing::wait_until;

constexpr const char* kSource =
    "videotestsrc num-buffers=30 ! video/x-raw,format=I420,width=160,height=120,framerate=30/1";
constexpr const char* kH264 =
    "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10 ! rtph264pay name=pay pt=102 config-interval=-1";
constexpr const char* kH265 =
    "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=10 ! rtph265pay name=pay pt=104 config-interval=-1";

class Fallback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(testing::register_passthrough("vapostproc"));
  }
  void SetUp() override { unsetenv("ZORVANE_DECODER"); }

  VideoBuildRequest request(VideoCodec codec, std::uint8_t pt) {
    VideoBuildRequest r;
    r.negotiated = {pt, codec, "x", false};
    r.clock = &clock;
    r.time = &time;
    return r;
  }
  // Pushes a whole recorded stream and waits for pictures.
  static bool plays(VideoPlayout& playout, const testing::EncodedRtp& rtp) {
    for (const auto& packet : rtp.packets)
      push_rtp(playout, packet);
    return wait_until([&] { return playout.frames_decoded->load() >= 20; });
  }

  ReceiveClock clock = make_receive_clock(true);
  runtime::ManualClock time;
  std::vector<std::string> rejected;
  recovery::RecoveryWindow window;
};

TEST_F(Fallback, GpuDecodersThatCannotStartFallToSoftwareAndStayRejected) {
  ASSERT_TRUE(testing::register_decoder_failing_to_start("vah264dec"));
  ASSERT_TRUE(testing::register_decoder_failing_to_start("vaapih264dec"));
  LogCapture log(runtime::logger("zorvane_app::session"), {.level = spdlog::level::trace});
  auto built = build_video_playout(request(VideoCodec::H264, 102), rejected, window);
  ASSERT_TRUE(built) << built.error().text;
  EXPECT_EQ(built->decoder_label, "avdec_h264 (software)");
  EXPECT_EQ(built->software_notice,
            "Reprodução por software (CPU): esta GPU (ou o driver dela) não decodifica H.264 em hardware.");
  EXPECT_EQ(rejected, (std::vector<std::string>{"vah264dec", "vaapih264dec"}));
  EXPECT_EQ(window.restarts.size(), 2u);
  EXPECT_FALSE(window.gave_up);
  EXPECT_EQ(log.count("decoder rejected; trying next candidate"), 2u);
  EXPECT_TRUE(log.saw("não foi possível iniciar o pipeline: falha simulada ao abrir o decodificador"));
  auto rtp = record_rtp(kSource, kH264);
  ASSERT_TRUE(rtp) << rtp.error();
  EXPECT_TRUE(plays(built->playout, *rtp));

  // A rebuild of the same stream goes straight to the decoder that worked.
  auto again = build_video_playout(request(VideoCodec::H264, 102), rejected, window);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->playout.decoder.element, "avdec_h264");
  EXPECT_EQ(window.restarts.size(), 2u);
  EXPECT_EQ(log.count("decoder rejected; trying next candidate"), 2u);
}

TEST_F(Fallback, AThirdRejectionWithinAMinuteGivesUp) {
  ASSERT_TRUE(testing::register_decoder_failing_to_start("vah264dec"));
  ASSERT_TRUE(testing::register_decoder_failing_to_start("vaapih264dec"));
  recovery::count_restart(window, time.now());
  time.advance(std::chrono::seconds(30));
  auto built = build_video_playout(request(VideoCodec::H264, 102), rejected, window);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().text, "nenhum decodificador H.264 conseguiu iniciar");
  EXPECT_EQ(built.error().unsupported_codec, std::nullopt);
  EXPECT_TRUE(window.gave_up);
  EXPECT_EQ(rejected, (std::vector<std::string>{"vah264dec", "vaapih264dec"}));
}

TEST_F(Fallback, ForcedSoftwareNeverTriesTheGpuDecoders) {
  ASSERT_TRUE(testing::register_decoder_failing_to_start("vah264dec"));
  setenv("ZORVANE_DECODER", "Software", 1);
  auto forced = request(VideoCodec::H264, 102);
  forced.switches = media::media_switches_from_environment({});
  auto built = build_video_playout(forced, rejected, window);
  ASSERT_TRUE(built) << built.error().text;
  EXPECT_TRUE(rejected.empty());
  EXPECT_EQ(built->software_notice, "Reprodução por software (CPU): forçada por ZORVANE_DECODER=software.");
  unsetenv("ZORVANE_DECODER");
}

TEST_F(Fallback, ADecoderThatFailsAfterStartIsRejectedByTheRebuild) {
  ASSERT_TRUE(testing::register_decoder_failing_after_start("vah265dec"));
  auto built = build_video_playout(request(VideoCodec::H265, 104), rejected, window);
  ASSERT_TRUE(built) << built.error().text;
  EXPECT_EQ(built->decoder_label, "vah265dec (hardware)");
  EXPECT_TRUE(built->hardware);
  EXPECT_EQ(built->software_notice, std::nullopt);
  ASSERT_TRUE(watch_pipeline_bus(built->playout));
  auto rtp = record_rtp(kSource, kH265);
  ASSERT_TRUE(rtp) << rtp.error();
  for (const auto& packet : rtp->packets)
    push_rtp(built->playout, packet);

  std::optional<bus::Event> failure;
  ASSERT_TRUE(wait_until([&] {
    while (auto m = built->playout.bus->messages.try_receive()) {
      auto summary = describe_bus_message(m->get());
      auto* e = std::get_if<bus::Event>(&summary);
      if (!failure && e && e->fields["kind"] == "error") failure = *e;  // the first error names the culprit
    }
    return failure.has_value();
  }));
  EXPECT_EQ(failure->fields["element"], "dec");
  EXPECT_NE(failure->text.find("falha simulada ao decodificar"), std::string::npos) << failure->text;
  EXPECT_EQ(built->playout.frames_decoded->load(), 0u);

  // What the session does with a decoder that failed while running: exclude it, count it, build again.
  rejected.emplace_back(built->playout.decoder.element);
  ASSERT_EQ(recovery::count_restart(window, time.now()), recovery::RestartCount::Counted);
  auto rebuilt = build_video_playout(request(VideoCodec::H265, 104), rejected, window);
  ASSERT_TRUE(rebuilt) << rebuilt.error().text;
  EXPECT_EQ(rebuilt->decoder_label, "avdec_h265 (software)");
  EXPECT_EQ(rebuilt->software_notice,
            "Reprodução por software (CPU): sua GPU não decodifica H.265 em hardware. Peça H.264 ao transmissor.");
  EXPECT_TRUE(plays(rebuilt->playout, *rtp));
}

TEST_F(Fallback, NoDecoderAtAllIsAnUnsupportedCodec) {
  testing::hide_element("avdec_h264");
  setenv("ZORVANE_DECODER", "software", 1);
  auto forced = request(VideoCodec::H264, 102);
  forced.switches = media::media_switches_from_environment({});
  auto built = build_video_playout(forced, rejected, window);
  unsetenv("ZORVANE_DECODER");
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().text, "nenhum decodificador H.264 disponível");
  EXPECT_EQ(built.error().unsupported_codec, "H.264");
  EXPECT_TRUE(window.restarts.empty());
}

}  // namespace
}  // namespace zorvane::decode
