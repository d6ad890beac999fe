#include "app/runtime/desktop_env.hpp"

#include <gtest/gtest.h>

#include "app/runtime/test_env.hpp"

namespace zorvane::runtime {
namespace {

// An unset variable and one set to "" stay apart: the capture and the hotkeys read them differently.
TEST(DesktopEnv, KeepsUnsetApartFromEmpty) {
  testing::EnvGuard env;
  env.set("DISPLAY", ":7");
  env.set("WAYLAND_DISPLAY", "");
  env.unset("DBUS_SESSION_BUS_ADDRESS");
  env.set("ZORVANE_HOTKEYS", "x11");
  const auto desktop = desktop_env_from_environment();
  EXPECT_EQ(desktop.display, ":7");
  EXPECT_EQ(desktop.wayland_display, "");
  EXPECT_TRUE(is_set(desktop.wayland_display));
  EXPECT_FALSE(is_set_not_empty(desktop.wayland_display));
  EXPECT_EQ(desktop.session_bus, std::nullopt);
  EXPECT_EQ(desktop.hotkeys, "x11");
}

}  // namespace
}  // namespace zorvane::runtime
