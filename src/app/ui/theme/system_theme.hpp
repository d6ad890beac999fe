#pragma once
// The desktop's colour scheme from the Settings portal ("org.freedesktop.appearance" "color-scheme"), read once
// and then followed through SettingChanged on a thread of its own, so the window never waits for the bus.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorvane::theme {

// The portal's value: 1 prefers dark, 2 prefers light; anything else (0, no answer) says nothing.
std::optional<bool> dark_from_color_scheme(std::uint32_t value);

class SystemTheme {
 public:
  // Starts watching the session bus at `bus_address` (DBUS_SESSION_BUS_ADDRESS; unset or empty: nothing is
  // watched); `changed` runs on the watcher's thread after every new answer.
  static std::shared_ptr<SystemTheme> start(std::function<void()> changed,
                                            const std::optional<std::string>& bus_address);
  // The desktop's preference, none while unknown.
  std::optional<bool> dark() const;

  // Shared with the watcher thread.
  struct State {
    std::atomic<int> scheme{-1};  // -1 unknown, else 0 dark, 1 light
    std::function<void()> changed;
  };

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zorvane::theme
