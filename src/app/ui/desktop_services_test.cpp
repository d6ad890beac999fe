#include "app/ui/desktop_services.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/runtime/test_env.hpp"

namespace zorvane::ui {
namespace {

TEST(DesktopServices, TheBrandMarkIsTheEmbeddedIconDecoded) {
  auto icon = desktop_services({}, {}).mark_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 64u);
  EXPECT_EQ(icon->height, 64u);
  ASSERT_EQ(icon->rgba.size(), 64u * 64u * 4u);
  bool opaque = false;
  for (std::size_t i = 3; i < icon->rgba.size(); i += 4)
    opaque = opaque || icon->rgba[i] == 255;
  EXPECT_TRUE(opaque);
}

TEST(DesktopServices, HotkeysAreKeptOffTheConsoleSwitchesAndFollowTheSwitch) {
  runtime::testing::EnvGuard env;
  env.set("DISPLAY", ":99");
  env.unset("WAYLAND_DISPLAY");
  env.set("ZORVANE_HOTKEYS", "off");
  auto s = desktop_services(runtime::desktop_env_from_environment(), {});
  EXPECT_EQ(s.hotkeys_sanitize("Ctrl+Alt+F2", "Ctrl+Alt+Shift+F10"), "Ctrl+Alt+Shift+F10");
  EXPECT_EQ(s.hotkeys_sanitize("Ctrl+Alt+Shift+F9", "Ctrl+Alt+Shift+F10"), "Ctrl+Alt+Shift+F9");
  EXPECT_FALSE(s.hotkeys_backend_enabled());
  env.unset("ZORVANE_HOTKEYS");
  EXPECT_TRUE(desktop_services(runtime::desktop_env_from_environment(), {}).hotkeys_backend_enabled());
}

}  // namespace
}  // namespace zorvane::ui
