#pragma once
// The host's own global hotkeys, published by the hotkey code for the remote-input injector, which refuses a key
// event that would complete one of them.
#include <cstdint>
#include <vector>

namespace zorvane::input {

// One of the host's global hotkey combinations: its modifiers and its key as a PC set-1 make code.
struct ShortcutCombo {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::uint16_t scancode = 0;
  bool extended = false;  // the code carries the E0 prefix
  friend bool operator==(const ShortcutCombo&, const ShortcutCombo&) = default;
};

// Replaces the whole list; the hotkey code calls it after each registration.
void set_host_shortcut_list(std::vector<ShortcutCombo> combinations);

// A copy of the list, empty until the first registration.
std::vector<ShortcutCombo> host_shortcut_list();

}  // namespace zorvane::input
