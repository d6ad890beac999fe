#include "rtc/format/keyframe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvane::rtc {
namespace {

struct KeyCase {
  const char* name;
  Codec codec;
  std::vector<std::uint8_t> payload;
  bool key;
};

class PayloadStartsKeyframe : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PayloadStartsKeyframe, FollowsTheCodecsRule) {
  EXPECT_EQ(payload_starts_keyframe(GetParam().codec, GetParam().payload), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Keyframe, PayloadStartsKeyframe,
    ::testing::Values(
        KeyCase{"empty", Codec::H264, {}, false}, KeyCase{"h264_idr", Codec::H264, {0x65, 0x88}, true},
        KeyCase{"h264_sps", Codec::H264, {0x67, 0x42}, true}, KeyCase{"h264_pps", Codec::H264, {0x68, 0xce}, false},
        KeyCase{"h264_slice", Codec::H264, {0x41, 0x9a}, false},
        KeyCase{"h264_stap_a_sps", Codec::H264, {0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x01, 0x68}, true},
        KeyCase{"h264_stap_a_zero_then_idr", Codec::H264, {0x78, 0x00, 0x00, 0x00, 0x01, 0x65}, true},
        KeyCase{"h264_stap_a_size_past_end", Codec::H264, {0x78, 0x00, 0x09, 0x67}, false},
        KeyCase{"h264_stap_a_too_short", Codec::H264, {0x78, 0x00}, false},
        KeyCase{"h264_fu_a_idr_start", Codec::H264, {0x7c, 0x85, 0x88}, true},
        KeyCase{"h264_fu_a_idr_middle", Codec::H264, {0x7c, 0x05, 0x88}, false},
        KeyCase{"h264_fu_a_slice_start", Codec::H264, {0x7c, 0x81}, false},
        KeyCase{"h264_fu_a_one_byte", Codec::H264, {0x7c}, false}, KeyCase{"h265_idr", Codec::H265, {0x26, 0x01}, true},
        KeyCase{"h265_cra", Codec::H265, {0x2a, 0x01}, true}, KeyCase{"h265_vps", Codec::H265, {0x40, 0x01}, true},
        KeyCase{"h265_trail", Codec::H265, {0x02, 0x01}, false},
        KeyCase{"h265_ap_sps", Codec::H265, {0x60, 0x01, 0x00, 0x02, 0x42, 0x01}, true},
        KeyCase{"h265_ap_short", Codec::H265, {0x60, 0x01, 0x00}, false},
        KeyCase{"h265_fu_idr_start", Codec::H265, {0x62, 0x01, 0x93}, true},
        KeyCase{"h265_fu_trail_start", Codec::H265, {0x62, 0x01, 0x81}, false},
        KeyCase{"h265_type_50", Codec::H265, {0x64, 0x01}, false}, KeyCase{"vp9_key_start", Codec::VP9, {0x08}, true},
        KeyCase{"vp9_inter", Codec::VP9, {0x48}, false}, KeyCase{"vp9_not_start", Codec::VP9, {0x00}, false},
        KeyCase{"av1_new_sequence", Codec::AV1, {0x08}, true}, KeyCase{"av1_other", Codec::AV1, {0x10}, false},
        KeyCase{"vp8_key", Codec::VP8, {0x10, 0x00}, true}, KeyCase{"vp8_inter", Codec::VP8, {0x10, 0x01}, false},
        KeyCase{"vp8_not_partition_start", Codec::VP8, {0x00, 0x00}, false},
        KeyCase{"vp8_picture_id_15_bits", Codec::VP8, {0x90, 0x80, 0x80, 0x01, 0x00}, true},
        KeyCase{"vp8_picture_id_7_bits_tl0_tid", Codec::VP8, {0x90, 0xe0, 0x01, 0x02, 0x03, 0x00}, true},
        KeyCase{"vp8_extension_cut", Codec::VP8, {0x90}, false},
        KeyCase{"vp8_header_past_end", Codec::VP8, {0x90, 0x80, 0x80, 0x01}, false},
        KeyCase{"opus", Codec::Opus, {0x08}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::rtc
