#include "app/media/switches.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "app/runtime/test_env.hpp"

namespace zorvane::media {
namespace {

struct PortalCase {
  const char* name;
  std::optional<std::string> capture;
  std::optional<std::string> wayland;
  bool portal;
};

class PortalCapture : public ::testing::TestWithParam<PortalCase> {};

TEST_P(PortalCapture, FollowsTheVariableThenTheSession) {
  runtime::DesktopEnv desktop;
  desktop.wayland_display = GetParam().wayland;
  EXPECT_EQ(portal_capture(GetParam().capture, desktop), GetParam().portal);
}

INSTANTIATE_TEST_SUITE_P(Switches, PortalCapture,
                         ::testing::Values(PortalCase{"x11_session", std::nullopt, std::nullopt, false},
                                           PortalCase{"wayland_session", std::nullopt, "wayland-0", true},
                                           PortalCase{"empty_wayland_counts", std::nullopt, "", true},
                                           PortalCase{"portal_forced", "portal", std::nullopt, true},
                                           PortalCase{"wayland_forced", "wayland", std::nullopt, true},
                                           PortalCase{"x11_wins", "x11", "wayland-0", false},
                                           PortalCase{"capital_not_recognised", "Portal", std::nullopt, false},
                                           PortalCase{"unknown_falls_back", "pipewire", "wayland-0", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a user sets before start reaches the record main passes down.
TEST(MediaSwitches, AreReadFromTheEnvironment) {
  runtime::testing::EnvGuard env;
  env.set("ZORVANE_CAPTURE", "portal");
  env.set("ZORVANE_DECODER", "Software");
  auto on = media_switches_from_environment({});
  EXPECT_TRUE(on.portal_capture);
  EXPECT_TRUE(on.software_decoder);
  EXPECT_TRUE(on.sixteen_bit_textures) << "no GPU has answered yet";
  env.unset("ZORVANE_CAPTURE");
  env.unset("ZORVANE_DECODER");
  auto off = media_switches_from_environment({});
  EXPECT_FALSE(off.portal_capture);
  EXPECT_FALSE(off.software_decoder);
}

struct FromCase {
  const char* name;
  std::map<std::string, std::string> env;
  bool portal;
  bool software;
  std::optional<std::string> gpu_frames;
  std::optional<std::string> pace;
};

class SwitchesFrom : public ::testing::TestWithParam<FromCase> {};

TEST_P(SwitchesFrom, TheGivenEnvironment) {
  const auto& c = GetParam();
  const auto lookup = [&c](const char* name) -> std::optional<std::string> {
    auto it = c.env.find(name);
    if (it == c.env.end()) return std::nullopt;
    return it->second;
  };
  const auto got = media_switches_from(lookup, {});
  EXPECT_EQ(got.portal_capture, c.portal);
  EXPECT_EQ(got.software_decoder, c.software);
  EXPECT_EQ(got.gpu_frames, c.gpu_frames);
  EXPECT_EQ(got.keyframe_pace_mbps, c.pace);
  EXPECT_TRUE(got.sixteen_bit_textures) << "no GPU has answered yet";
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchesFrom,
    ::testing::Values(
        FromCase{"nothing_set", {}, false, false, std::nullopt, std::nullopt},
        FromCase{"portal_and_software",
                 {{"ZORVANE_CAPTURE", "portal"}, {"ZORVANE_DECODER", "SOFTWARE"}},
                 true,
                 true,
                 std::nullopt,
                 std::nullopt},
        FromCase{"decoder_other_value", {{"ZORVANE_DECODER", "vaapi"}}, false, false, std::nullopt, std::nullopt},
        FromCase{"gpu_frames_off", {{"ZORVANE_GPU_FRAMES", "0"}}, false, false, "0", std::nullopt},
        FromCase{"empty_values_kept",
                 {{"ZORVANE_GPU_FRAMES", ""}, {"ZORVANE_KEYFRAME_PACE_MBPS", ""}},
                 false,
                 false,
                 "",
                 ""},
        FromCase{"pace_as_written", {{"ZORVANE_KEYFRAME_PACE_MBPS", "+50"}}, false, false, std::nullopt, "+50"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::media
