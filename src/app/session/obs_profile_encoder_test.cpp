#include "app/session/obs_profile_encoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvane::obs {
namespace {

using Available = std::vector<std::pair<VideoCodec, capture::EncoderCandidate>>;

struct ChoiceCase {
  const char* name;
  VideoCodec chosen;
  Available available;
  ObsEncoderKind kind;
  VideoCodec codec;
};

class ObsProfileEncoder : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ObsProfileEncoder, FollowsTheHardwareOfTheChosenCodec) {
  const auto& c = GetParam();
  auto [kind, codec] = choose_profile_encoder(c.chosen, c.available);
  EXPECT_EQ(kind, c.kind);
  EXPECT_EQ(codec, c.codec);
}

const capture::EncoderCandidate kNvH265{"nvh265enc", true};
const capture::EncoderCandidate kX265{"x265enc", false};
const capture::EncoderCandidate kVaH264{"vah264enc", true};
const capture::EncoderCandidate kX264{"x264enc", false};
const capture::EncoderCandidate kQsvH264{"qsvh264enc", true};
const capture::EncoderCandidate kVaVp9{"vavp9enc", true};
const capture::EncoderCandidate kVaapiAv1{"vaapiav1enc", true};

INSTANTIATE_TEST_SUITE_P(
    Choice, ObsProfileEncoder,
    ::testing::Values(
        ChoiceCase{"h265_on_nvenc",
                   VideoCodec::H265,
                   {{VideoCodec::H264, kX264}, {VideoCodec::H265, kNvH265}},
                   ObsEncoderKind::Nvenc,
                   VideoCodec::H265},
        ChoiceCase{"software_h265_falls_to_h264_hardware",
                   VideoCodec::H265,
                   {{VideoCodec::H264, kVaH264}, {VideoCodec::H265, kX265}},
                   ObsEncoderKind::VaApi,
                   VideoCodec::H264},
        ChoiceCase{"av1_missing_uses_x264",
                   VideoCodec::Av1,
                   {{VideoCodec::H264, kX264}},
                   ObsEncoderKind::X264,
                   VideoCodec::H264},
        ChoiceCase{"av1_on_vaapi",
                   VideoCodec::Av1,
                   {{VideoCodec::H264, kX264}, {VideoCodec::Av1, kVaapiAv1}},
                   ObsEncoderKind::VaApi,
                   VideoCodec::Av1},
        ChoiceCase{"vp9_never_looked_at",
                   VideoCodec::Vp9,
                   {{VideoCodec::H264, kX264}, {VideoCodec::Vp9, kVaVp9}},
                   ObsEncoderKind::X264,
                   VideoCodec::H264},
        ChoiceCase{
            "h264_on_qsv", VideoCodec::H264, {{VideoCodec::H264, kQsvH264}}, ObsEncoderKind::Qsv, VideoCodec::H264},
        ChoiceCase{"vp8_becomes_h264",
                   VideoCodec::Vp8,
                   {{VideoCodec::H264, kVaH264}},
                   ObsEncoderKind::VaApi,
                   VideoCodec::H264},
        ChoiceCase{"empty_list_h265", VideoCodec::H265, {}, ObsEncoderKind::X264, VideoCodec::H264},
        ChoiceCase{"empty_list_h264", VideoCodec::H264, {}, ObsEncoderKind::X264, VideoCodec::H264}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ObsProfileEncoder, LabelsName) {
  EXPECT_EQ(encoder_kind_label(ObsEncoderKind::Nvenc), "NVENC");
  EXPECT_EQ(encoder_kind_label(ObsEncoderKind::Qsv), "QSV");
  EXPECT_EQ(encoder_kind_label(ObsEncoderKind::VaApi), "VA-API");
  EXPECT_EQ(encoder_kind_label(ObsEncoderKind::X264), "x264");
}

}  // namespace
}  // namespace zorvane::obs
