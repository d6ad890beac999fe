#include "app/media/decode_catalogue.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/cli/gst_checks.hpp"
#include "app/media/switches.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/test_env.hpp"
#include "tests/support/log_capture.hpp"

using zorvane::test::LogCapture;

namespace zorvane::decode {
namespace {

// One variable set (or cleared) for a scope.
class Env {
 public:
  Env(const char* name, const char* value) {
    if (value != nullptr) {
      guard_.set(name, value);
    } else {
      guard_.unset(name);
    }
  }

 private:
  runtime::testing::EnvGuard guard_;
};

struct ForcedCase {
  const char* name;
  const char* value;
  bool forced;
};

class SoftwareForced : public ::testing::TestWithParam<ForcedCase> {};

TEST_P(SoftwareForced, ReadsTheVariable) {
  Env env("ZORVANE_DECODER", GetParam().value);
  EXPECT_EQ(software_decoder_forced(), GetParam().forced);
  EXPECT_EQ(media::media_switches_from_environment({}).software_decoder, GetParam().forced);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, SoftwareForced,
                         ::testing::Values(ForcedCase{"lower", "software", true}, ForcedCase{"upper", "SOFTWARE", true},
                                           ForcedCase{"mixed", "Software", true}, ForcedCase{"unset", nullptr, false},
                                           ForcedCase{"empty", "", false}, ForcedCase{"soft", "soft", false},
                                           ForcedCase{"trailing_blank", "software ", false},
                                           ForcedCase{"cpu", "cpu", false},
                                           ForcedCase{"not_utf8", "softwar\xe9", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RowsCase {
  VideoCodec codec;
  std::string_view display;
  std::string_view depayloader;
  std::optional<std::string_view> parser;
  std::vector<DecoderCandidate> rows;
};

TEST(Catalogue, RowsPerCodecInTrialOrder) {
  std::vector<RowsCase> expected = {
      {VideoCodec::H264,
       "H.264",
       "rtph264depay",
       "h264parse",
       {{"vah264dec", true}, {"vaapih264dec", true}, {"avdec_h264", false}}},
      {VideoCodec::H265,
       "H.265",
       "rtph265depay",
       "h265parse",
       {{"vah265dec", true}, {"vaapih265dec", true}, {"avdec_h265", false}}},
      {VideoCodec::Vp9,
       "VP9",
       "rtpvp9depay",
       "vp9parse",
       {{"vavp9dec", true}, {"vaapivp9dec", true}, {"vp9dec", false}}},
      {VideoCodec::Av1,
       "AV1",
       "rtpav1depay",
       "av1parse",
       {{"vaav1dec", true}, {"vaapiav1dec", true}, {"dav1ddec", false}, {"av1dec", false}}},
      {VideoCodec::Vp8, "VP8", "rtpvp8depay", std::nullopt, {{"vp8dec", false}}},
  };
  for (const auto& e : expected) {
    const auto& row = codec_receive(e.codec);
    EXPECT_EQ(row.display_name, e.display);
    EXPECT_EQ(row.depayloader, e.depayloader);
    EXPECT_EQ(row.parser, e.parser);
    EXPECT_EQ(std::vector<DecoderCandidate>(row.decoders.begin(), row.decoders.end()), e.rows) << e.display;
  }
  EXPECT_EQ(codec_receive(VideoCodec::H265).encoding_name, "H265");
}

class CatalogueGst : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_F(CatalogueGst, FilterKeepsExistingRowsAndDropsHardwareWhenForced) {
  const DecoderCandidate rows[] = {{"identity", true}, {"no-such-decoder", false}, {"fakesink", false}};
  EXPECT_EQ(filter_available_decoders(rows, false),
            (std::vector<DecoderCandidate>{{"identity", true}, {"fakesink", false}}));
  EXPECT_EQ(filter_available_decoders(rows, true), (std::vector<DecoderCandidate>{{"fakesink", false}}));
}

TEST_F(CatalogueGst, WithoutGpuPluginsTheSoftwareDecodersAreFirst) {
  if (cli::has_gst_element("vah264dec") || cli::has_gst_element("vaapih264dec")) GTEST_SKIP() << "GPU decoders here";
  auto h264 = first_available_decoder(VideoCodec::H264, false);
  ASSERT_TRUE(h264);
  EXPECT_EQ(h264->second, (DecoderCandidate{"avdec_h264", false}));
  auto vp8 = first_available_decoder(VideoCodec::Vp8, false);
  ASSERT_TRUE(vp8);
  EXPECT_EQ(vp8->second, (DecoderCandidate{"vp8dec", false}));
  if (!cli::has_gst_element("dav1ddec") && cli::has_gst_element("av1dec")) {
    EXPECT_EQ(first_available_decoder(VideoCodec::Av1, false)->second, (DecoderCandidate{"av1dec", false}));
  }
}

TEST_F(CatalogueGst, ReportListsEachCodecWithItsFirstDecoder) {
  auto lines = decoder_report_lines(true);
  auto decoders = available_decoders(true);
  ASSERT_EQ(lines.size(), decoders.size());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "  H.264: avdec_h264 (software) · 8 bits");
  for (const auto& [codec, decoder] : decoders)
    EXPECT_FALSE(decoder.hardware);
}

TEST_F(CatalogueGst, GpuFrameDecision) {
  LogCapture log(runtime::logger("zorvane_app::decode::interop"), {.level = spdlog::level::trace});
  {
    interop::GpuRendererInfo renderer{"Gl", false, false};
    EXPECT_FALSE(interop::gpu_frames_enabled(&renderer, "0"));
    EXPECT_TRUE(log.saw("recepção HDR10 em 8 bits"));
    EXPECT_TRUE(log.saw("motivo=\"ZORVANE_GPU_FRAMES=0\""));
  }
  {
    EXPECT_FALSE(interop::gpu_frames_enabled(nullptr, "00"));
    EXPECT_TRUE(log.saw("motivo=\"sem renderizador de GPU\""));
    EXPECT_TRUE(log.saw("quadros decodificados na GPU on=false"));
  }
  interop::GpuRendererInfo d3d{"Dx12", true, true};
  interop::gpu_frames_enabled(&d3d, std::nullopt);
  EXPECT_TRUE(log.saw("motivo=\"sem acesso ao ID3D12Device\""));
  interop::log_gpu_frames_unavailable();
  EXPECT_TRUE(log.saw("quadros na GPU só existem no Windows; headless pela CPU"));
}

}  // namespace
}  // namespace zorvane::decode
