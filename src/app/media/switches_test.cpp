#include "app/media/switches.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zorvane::media
