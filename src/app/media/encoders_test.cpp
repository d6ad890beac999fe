#include "app/media/encoders.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorvane::capture {
namespace {

struct FamilyCase {
  const char* element;
  EncoderFamily family;
  friend void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.element; }
};

class Family : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(Family, ComesFromTheNamesBeginning) {
  EXPECT_EQ(encoder_family_of(GetParam().element), GetParam().family) << GetParam().element;
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, Family,
    ::testing::Values(FamilyCase{"vaapih265enc", EncoderFamily::Vaapi}, FamilyCase{"vaav1enc", EncoderFamily::Va},
                      FamilyCase{"vah264enc", EncoderFamily::Va}, FamilyCase{"vavp9enc", EncoderFamily::Va},
                      FamilyCase{"vaapi", EncoderFamily::Vaapi}, FamilyCase{"vaap", EncoderFamily::Va},
                      FamilyCase{"nvh264enc", EncoderFamily::Nvenc}, FamilyCase{"qsvav1enc", EncoderFamily::Qsv},
                      FamilyCase{"x264enc", EncoderFamily::X264}, FamilyCase{"x265enc", EncoderFamily::X265},
                      FamilyCase{"vp9enc", EncoderFamily::Vpx}, FamilyCase{"v", EncoderFamily::Other},
                      FamilyCase{"svtav1enc", EncoderFamily::Other}));

TEST(EncoderSettings, OneTemplatePerFamily) {
  EXPECT_EQ(encoder_settings("vah264enc", 6000, 60),
            " rate-control=cbr bitrate=6000 key-int-max=60 target-usage=7 b-frames=0");
  EXPECT_EQ(encoder_settings("vaapih264enc", 6000, 60), " rate-control=cbr bitrate=6000 keyframe-period=60");
  EXPECT_EQ(encoder_settings("nvh265enc", 4000, 120),
            " rc-mode=cbr bitrate=4000 max-bitrate=4000 gop-size=120 zerolatency=true bframes=0");
  EXPECT_EQ(encoder_settings("qsvh264enc", 4000, 120),
            " rate-control=cbr bitrate=4000 max-bitrate=4000 gop-size=120 idr-interval=120 b-frames=0");
  EXPECT_EQ(encoder_settings("x265enc", 3000, 60),
            " tune=zerolatency speed-preset=ultrafast bitrate=3000 key-int-max=60 option-string=open-gop=0");
  EXPECT_EQ(encoder_settings("svtav1enc", 3000, 60), " rate-control=cbr bitrate=3000 max-bitrate=3000 gop-size=60");
}

settings::Preset codec_preset(VideoCodec codec) {
  settings::Preset p;
  p.codec = codec;
  return p;
}

TEST(EncoderChain, HardwareH264ScaledLayer) {
  EXPECT_EQ(encoder_chain(codec_preset(VideoCodec::H264), {"qsvh264enc", true}, 6000, 60,
                          ",width=1280,height=720,pixel-aspect-ratio=1/1", "720"),
            "videoconvert ! videoscale ! video/x-raw,format=NV12,width=1280,height=720,pixel-aspect-ratio=1/1 ! "
            "qsvh264enc name=enc_720 rate-control=cbr bitrate=6000 max-bitrate=6000 gop-size=60 idr-interval=60 "
            "b-frames=0 ! video/x-h264,profile=main");
}

TEST(EncoderChain, SoftwareH264AndVaConverter) {
  EXPECT_EQ(encoder_chain(codec_preset(VideoCodec::H264), {"x264enc", false}, 6000, 60, "", ""),
            "videoconvert ! videoscale ! video/x-raw,format=I420 ! x264enc name=enc tune=zerolatency "
            "speed-preset=veryfast bitrate=6000 key-int-max=60 ! video/x-h264,profile=main");
  EXPECT_EQ(encoder_chain(codec_preset(VideoCodec::Av1), {"vaav1enc", true}, 3000, 60, "", "light"),
            "videoconvert ! vapostproc ! video/x-raw(memory:VAMemory),format=NV12 ! vaav1enc name=enc_light "
            "rate-control=cbr bitrate=3000 key-int-max=60 target-usage=7 b-frames=0");
}

// The VA-API plug-in has its own post-processor and names its GPU memory apart from the VA plug-in.
TEST(EncoderChain, VaapiConverterIsItsOwn) {
  EXPECT_EQ(encoder_chain(codec_preset(VideoCodec::H265), {"vaapih265enc", true}, 4000, 60,
                          ",width=1280,height=720,pixel-aspect-ratio=1/1", "720"),
            "videoconvert ! vaapipostproc ! video/x-raw(memory:VASurface),format=NV12,width=1280,height=720,"
            "pixel-aspect-ratio=1/1 ! vaapih265enc name=enc_720 rate-control=cbr bitrate=4000 keyframe-period=60");
}

TEST(EncoderChain, VpxEncodersTakeBitsPerSecondWhateverTheCandidate) {
  EXPECT_EQ(encoder_chain(codec_preset(VideoCodec::Vp9), {"vp9enc", false}, 2500, 60, "", ""),
            "videoconvert ! videoscale ! video/x-raw,format=I420 ! vp9enc name=enc deadline=1 cpu-used=8 "
            "end-usage=cbr target-bitrate=2500000 keyframe-max-dist=60");
  EXPECT_EQ(encoder_chain(codec_preset(VideoCodec::Vp8), {"nvh264enc", true}, 1000, 30, "", ""),
            "videoconvert ! videoscale ! video/x-raw,format=NV12 ! vp8enc name=enc deadline=1 cpu-used=8 "
            "end-usage=cbr target-bitrate=1000000 keyframe-max-dist=30");
}

TEST(ProbePipelines, ShortTestRuns) {
  EXPECT_EQ(encoder_probe_pipeline(VideoCodec::H265, {"x265enc", false}, 50),
            "videotestsrc num-buffers=2 ! video/x-raw,width=640,height=360,framerate=30/1 ! videoconvert ! "
            "videoscale ! video/x-raw,format=I420 ! x265enc name=enc tune=zerolatency speed-preset=ultrafast "
            "bitrate=100 key-int-max=60 option-string=open-gop=0 ! fakesink");
  EXPECT_EQ(layered_probe_pipeline(VideoCodec::H264, {"nvh264enc", true}, 2, 4000),
            "videotestsrc num-buffers=2 ! video/x-raw,width=1280,height=720,framerate=30/1 ! tee name=tee"
            " tee. ! queue ! videoconvert ! videoscale ! video/x-raw,format=NV12,width=1280,height=720,"
            "pixel-aspect-ratio=1/1 ! nvh264enc name=enc_p0 rc-mode=cbr bitrate=4000 max-bitrate=4000 gop-size=60 "
            "zerolatency=true bframes=0 ! video/x-h264,profile=main ! fakesink"
            " tee. ! queue ! videoconvert ! videoscale ! video/x-raw,format=NV12,width=1280,height=720,"
            "pixel-aspect-ratio=1/1 ! nvh264enc name=enc_p1 rc-mode=cbr bitrate=4000 max-bitrate=4000 gop-size=60 "
            "zerolatency=true bframes=0 ! video/x-h264,profile=main ! fakesink");
  EXPECT_NE(layered_probe_pipeline(VideoCodec::H264, {"x264enc", false}, 0, 4000).find("name=enc_p0"),
            std::string::npos)
      << "no branch count still probes one encoder";
}

TEST(Catalogue, TablesInPreferenceOrder) {
  auto h264 = encoder_candidates(VideoCodec::H264);
  ASSERT_EQ(h264.size(), 5u);
  EXPECT_EQ(h264.front(), (EncoderCandidate{"vah264enc", true}));
  EXPECT_EQ(h264.back(), (EncoderCandidate{"x264enc", false}));
  EXPECT_EQ(encoder_candidates(VideoCodec::H265).size(), 5u);
  EXPECT_EQ(encoder_candidates(VideoCodec::Vp9).size(), 3u);
  auto av1 = encoder_candidates(VideoCodec::Av1);
  EXPECT_EQ(av1.size(), 4u);
  EXPECT_TRUE(std::all_of(av1.begin(), av1.end(), [](const auto& c) { return c.hardware; }));
  EXPECT_TRUE(encoder_candidates(VideoCodec::Vp8).empty());
}

}  // namespace
}  // namespace zorvane::capture
