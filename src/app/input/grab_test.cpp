#include "app/input/grab.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "app/runtime/test_env.hpp"

namespace zorvane::input::grab {
namespace {

TEST(GrabWindow, OnlyAnX11IdThatFitsInThirtyTwoBitsIsGrabbed) {
  struct Case {
    bool x11;
    std::uint64_t window;
    std::optional<std::uint32_t> id;
  };
  const Case cases[] = {
      {true, 0x3a00007, 0x3a00007u},
      {true, UINT32_MAX, UINT32_MAX},
      {true, std::uint64_t{UINT32_MAX} + 1, std::nullopt},  // would wrap to window 0
      {true, 0x1'0000'0042, std::nullopt},                  // would wrap to another window
      {false, 0x3a00007, std::nullopt},                     // Wayland and every other driver
  };
  for (const auto& c : cases)
    EXPECT_EQ(grab_window_id(c.x11, c.window), c.id) << c.x11 << " " << c.window;
}

TEST(GrabWindow, AWaylandSessionWithoutDisplayGetsNoGrab) {
  runtime::testing::EnvGuard env;
  env.unset("DISPLAY");
  env.set("WAYLAND_DISPLAY", "wayland-0");
  // No SDL window on X11, so no X connection to grab on.
  EXPECT_EQ(setup(static_cast<SDL_Window*>(nullptr)), nullptr);
  EXPECT_EQ(x11_window_of(nullptr), std::nullopt);
}

}  // namespace
}  // namespace zorvane::input::grab
