#pragma once
// Accelerator texts of the global hotkeys ("Ctrl+Alt+Shift+F10"): modifier words and one key named by its UI
// Events key code (F10, KeyA, Digit1, ArrowUp) or, for letters and digits, by the character itself. Each key knows
// its X11 keysym and, where the host's injector can tell it, its PC set-1 scan code.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane::hotkeys {

// Modifier bits of an accelerator.
enum Modifier : std::uint8_t { kControl = 1, kAlt = 2, kShift = 4, kMeta = 8 };

struct KeyInfo {
  std::string_view code;  // the UI Events name
  std::uint32_t keysym = 0;
  std::uint16_t scancode = 0;  // 0: none the injector could match
  bool extended = false;
};

struct Accelerator {
  std::uint8_t modifiers = 0;
  const KeyInfo* key = nullptr;
  // The same for every parse of the same combination, never 0.
  std::uint32_t id() const;
  friend bool operator==(const Accelerator& a, const Accelerator& b) {
    return a.modifiers == b.modifiers && a.key == b.key;
  }
};

// The key named by a UI Events code or a single letter or digit, compared without regard to case.
const KeyInfo* find_key(std::string_view name);

// Parts separated by "+", each trimmed: modifier words (CTRL, CONTROL, CMDORCTRL, CMDORCONTROL, COMMANDORCTRL,
// COMMANDORCONTROL; ALT, OPTION; SHIFT; SUPER, CMD, COMMAND, META) and exactly one key.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

}  // namespace zorvane::hotkeys
