#include "rtc/format/codec.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorvane::rtc {
namespace {

struct ProfileCase {
  const char* name;
  std::uint32_t profile_level_id;
  H264Profile profile;
};

class H264ProfileOf : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(H264ProfileOf, ReadsProfileIdcAndConstraintFlags) {
  EXPECT_EQ(h264_profile(GetParam().profile_level_id), GetParam().profile);
}

INSTANTIATE_TEST_SUITE_P(
    Codec, H264ProfileOf,
    ::testing::Values(ProfileCase{"constrained_baseline", 0x42e01f, H264Profile::ConstrainedBaseline},
                      ProfileCase{"baseline", 0x42001f, H264Profile::Baseline},
                      ProfileCase{"main", 0x4d001f, H264Profile::Main},
                      ProfileCase{"main_with_set1_stays_main", 0x4d401f, H264Profile::Main},
                      ProfileCase{"main_with_set0_is_constrained_baseline", 0x4d801f, H264Profile::ConstrainedBaseline},
                      ProfileCase{"extended_with_set0_and_set1", 0x58c01f, H264Profile::ConstrainedBaseline},
                      ProfileCase{"extended_alone", 0x58001f, H264Profile::Unknown},
                      ProfileCase{"high", 0x64001f, H264Profile::High},
                      ProfileCase{"constrained_high", 0x640c1f, H264Profile::ConstrainedHigh},
                      ProfileCase{"high_with_one_flag_only", 0x64081f, H264Profile::High},
                      ProfileCase{"predictive_high_444", 0xf4001f, H264Profile::PredictiveHigh444},
                      ProfileCase{"high_10_unknown", 0x6e001f, H264Profile::Unknown}),
    [](const auto& info) { return std::string(info.param.name); });

struct MatchCase {
  const char* name;
  std::string ours;
  std::string remote;
  bool match;
};

class H264FormatsMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(H264FormatsMatch, SameProfileAndModeWhateverTheLevel) {
  PayloadParams ours;
  ours.pt = 102;
  ours.codec = Codec::H264;
  ours.fmtp = FormatParams::parse(GetParam().ours);
  EXPECT_EQ(formats_match(ours, Codec::H264, 90000, 0, FormatParams::parse(GetParam().remote)), GetParam().match);
}

INSTANTIATE_TEST_SUITE_P(
    Codec, H264FormatsMatch,
    ::testing::Values(MatchCase{"same", "profile-level-id=42e01f;packetization-mode=1",
                                "profile-level-id=42e01f;packetization-mode=1", true},
                      MatchCase{"other_level", "profile-level-id=42e01f;packetization-mode=1",
                                "profile-level-id=42e034;packetization-mode=1", true},
                      MatchCase{"constrained_baseline_by_other_flags", "profile-level-id=42e01f;packetization-mode=1",
                                "profile-level-id=4d801f;packetization-mode=1", true},
                      MatchCase{"baseline_is_not_constrained_baseline", "profile-level-id=42e01f;packetization-mode=1",
                                "profile-level-id=42001f;packetization-mode=1", false},
                      MatchCase{"other_mode", "profile-level-id=42e01f;packetization-mode=1",
                                "profile-level-id=42e01f;packetization-mode=0", false},
                      MatchCase{"mode_missing_is_zero", "profile-level-id=42e01f;packetization-mode=0",
                                "profile-level-id=42e01f", true},
                      // A missing profile-level-id means Baseline at level 1.
                      MatchCase{"profile_missing_is_baseline", "profile-level-id=42001f", "packetization-mode=0", true},
                      MatchCase{"high_against_constrained_high", "profile-level-id=64001f;packetization-mode=1",
                                "profile-level-id=640c1f;packetization-mode=1", false},
                      MatchCase{"unknown_profiles_never_match", "profile-level-id=6e001f", "profile-level-id=6e001f",
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(H264FormatsMatch, OtherCodecOrClockNeverMatches) {
  PayloadParams ours;
  ours.codec = Codec::H264;
  EXPECT_FALSE(formats_match(ours, Codec::VP8, 90000, 0, {}));
  EXPECT_FALSE(formats_match(ours, Codec::H264, 48000, 0, {}));
}

}  // namespace
}  // namespace zorvane::rtc
