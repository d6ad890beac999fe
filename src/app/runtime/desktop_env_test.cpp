#include "app/runtime/desktop_env.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "app/runtime/test_env.hpp"

namespace zorvane::runtime {
namespace {

using FakeEnvironment = std::map<std::string, std::string>;

EnvLookup lookup_in_fake(const FakeEnvironment& env) {
  return [&env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

using DesktopField = std::optional<std::string> DesktopEnv::*;

struct DesktopVariableCase {
  const char* name;
  const char* variable;
  DesktopField field;
};

const DesktopVariableCase kDesktopVariables[] = {
    {"display", "DISPLAY", &DesktopEnv::display},
    {"wayland_display", "WAYLAND_DISPLAY", &DesktopEnv::wayland_display},
    {"session_bus", "DBUS_SESSION_BUS_ADDRESS", &DesktopEnv::session_bus},
    {"hotkeys", "ZORVANE_HOTKEYS", &DesktopEnv::hotkeys},
    {"home", "HOME", &DesktopEnv::home},
    {"data_home", "XDG_DATA_HOME", &DesktopEnv::data_home},
    {"config_home", "XDG_CONFIG_HOME", &DesktopEnv::config_home},
    {"runtime_dir", "XDG_RUNTIME_DIR", &DesktopEnv::runtime_dir},
    {"appimage", "APPIMAGE", &DesktopEnv::appimage},
};

class DesktopEnvField : public ::testing::TestWithParam<DesktopVariableCase> {};

// Each variable lands in its own field, and only there; unset stays apart from "".
TEST_P(DesktopEnvField, HoldsItsVariableAsFound) {
  const auto& c = GetParam();
  const auto set = desktop_env_from(lookup_in_fake({{c.variable, "value-of-" + std::string(c.variable)}}));
  EXPECT_EQ(set.*c.field, "value-of-" + std::string(c.variable));
  const auto empty = desktop_env_from(lookup_in_fake({{c.variable, ""}}));
  EXPECT_EQ(empty.*c.field, "");
  EXPECT_TRUE(is_set(empty.*c.field));
  EXPECT_FALSE(is_set_not_empty(empty.*c.field));
  const auto unset = desktop_env_from(lookup_in_fake({{"UNRELATED", "x"}}));
  EXPECT_EQ(unset.*c.field, std::nullopt);
  // No other field picks the variable up.
  for (const auto& other : kDesktopVariables) {
    if (other.field == c.field) continue;
    EXPECT_EQ(set.*other.field, std::nullopt) << other.variable;
  }
}

INSTANTIATE_TEST_SUITE_P(Desktop, DesktopEnvField, ::testing::ValuesIn(kDesktopVariables),
                         [](const auto& info) { return std::string(info.param.name); });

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

// What main builds is the process's environment as it was at start.
TEST(DesktopEnv, FromTheEnvironmentReadsTheProcessVariables) {
  testing::EnvGuard env;
  env.set("HOME", "/home/ana");
  env.set("XDG_DATA_HOME", "/data");
  env.unset("XDG_CONFIG_HOME");
  env.set("XDG_RUNTIME_DIR", "/run/user/1000");
  env.set("APPIMAGE", "/opt/Zorvane.AppImage");
  const auto desktop = desktop_env_from_environment();
  EXPECT_EQ(desktop.home, "/home/ana");
  EXPECT_EQ(desktop.data_home, "/data");
  EXPECT_EQ(desktop.config_home, std::nullopt);
  EXPECT_EQ(desktop.runtime_dir, "/run/user/1000");
  EXPECT_EQ(desktop.appimage, "/opt/Zorvane.AppImage");
}

}  // namespace
}  // namespace zorvane::runtime
