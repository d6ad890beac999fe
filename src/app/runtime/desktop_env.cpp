#include "app/runtime/desktop_env.hpp"

#include <cstdlib>

namespace zorvane::runtime {

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

DesktopEnv desktop_env_from_environment() {
  DesktopEnv env;
  env.display = variable("DISPLAY");
  env.wayland_display = variable("WAYLAND_DISPLAY");
  env.session_bus = variable("DBUS_SESSION_BUS_ADDRESS");
  env.hotkeys = variable("ZORVANE_HOTKEYS");
  return env;
}

}  // namespace zorvane::runtime
