#include "app/runtime/desktop_env.hpp"

#include <cstdlib>

namespace zorvane::runtime {

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

DesktopEnv desktop_env_from(const EnvLookup& lookup) {
  DesktopEnv env;
  env.display = lookup("DISPLAY");
  env.wayland_display = lookup("WAYLAND_DISPLAY");
  env.session_bus = lookup("DBUS_SESSION_BUS_ADDRESS");
  env.hotkeys = lookup("ZORVANE_HOTKEYS");
  env.home = lookup("HOME");
  env.data_home = lookup("XDG_DATA_HOME");
  env.config_home = lookup("XDG_CONFIG_HOME");
  env.runtime_dir = lookup("XDG_RUNTIME_DIR");
  env.appimage = lookup("APPIMAGE");
  return env;
}

DesktopEnv desktop_env_from_environment() {
  return desktop_env_from(process_env);
}

}  // namespace zorvane::runtime
