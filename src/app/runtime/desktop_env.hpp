#pragma once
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
};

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
