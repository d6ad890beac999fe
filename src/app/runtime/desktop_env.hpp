#pragma once
#include <functional>
#include <optional>
#include <string>

// What the environment says about the desktop the program runs in, read once at start and passed down.
namespace zorvane::runtime {

// Each variable as the process found it; absent when unset, empty when set to "". Callers keep their own rule
// about an empty value (one treats an empty WAYLAND_DISPLAY as a Wayland session, another as none).
struct DesktopEnv {
  std::optional<std::string> display;          // DISPLAY
  std::optional<std::string> wayland_display;  // WAYLAND_DISPLAY
  std::optional<std::string> session_bus;      // DBUS_SESSION_BUS_ADDRESS
  std::optional<std::string> hotkeys;          // ZORVANE_HOTKEYS: "off", "x11" or the desktop's choice
  std::optional<std::string> home;             // HOME
  std::optional<std::string> data_home;        // XDG_DATA_HOME
  std::optional<std::string> config_home;      // XDG_CONFIG_HOME
  std::optional<std::string> runtime_dir;      // XDG_RUNTIME_DIR
  std::optional<std::string> appimage;         // APPIMAGE: the portable bundle's own file
};

// One variable's value by name; absent when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process's environment as it is now.
std::optional<std::string> process_env(const char* name);

// The desktop's variables as `lookup` gives them.
DesktopEnv desktop_env_from(const EnvLookup& lookup);

// The desktop's variables as the environment holds them now.
DesktopEnv desktop_env_from_environment();

// True when the variable was set (to any value, "" included).
inline bool is_set(const std::optional<std::string>& value) {
  return value.has_value();
}

// True when the variable was set to something other than "".
inline bool is_set_not_empty(const std::optional<std::string>& value) {
  return value.has_value() && !value->empty();
}

}  // namespace zorvane::runtime
