#include "app/input/backend.hpp"

#include <mutex>
#include <utility>

#include "app/input/own_window.hpp"

namespace zorvane::input {

namespace {

struct ShortcutList {
  std::mutex mutex;
  std::vector<ShortcutCombo> combinations;
};

ShortcutList& shortcut_list() {
  static ShortcutList list;
  return list;
}

}  // namespace

PadError pad_error_of(const PadUnavailable& failure) {
  return std::holds_alternative<PadUnavailable::NoAccess>(failure.v) ? PadError::NoDriver : PadError::Failed;
}

std::string_view lower_name(InputKind kind) {
  switch (kind) {
    case InputKind::Keyboard:
      return "keyboard";
    case InputKind::Mouse:
      return "mouse";
    case InputKind::Gamepad:
      return "gamepad";
  }
  return {};
}

InjectResult NoBackend::inject(std::span<const InjectEvent>) {
  return unsupported();
}

bool NoBackend::is_own_window(const FocusProbe& probe) {
  const auto& flags = own_window_flags();
  return probe.kind == FocusProbe::Kind::KeyboardFocus ? flags.keyboard_focus.load() : flags.pointer_inside.load();
}

std::optional<std::uint16_t> scancode_to_evdev(std::uint16_t scancode, bool extended) {
  // Keys whose extended form is another key; the plain form keeps the scancode's own number.
  struct ExtendedKey {
    std::uint16_t scancode;
    std::optional<std::uint16_t> code;
  };
  static constexpr ExtendedKey kExtended[] = {
      {28, 96},                       // keypad Enter
      {29, 97},                       // right Control
      {53, 98},                       // keypad Slash
      {55, 99},                       // Print Screen (SysRq)
      {56, 100},                      // right Alt
      {71, 102},                      // Home
      {72, 103},                      // Up
      {73, 104},                      // Page Up
      {74, std::nullopt}, {75, 105},  // Left
      {76, std::nullopt}, {77, 106},  // Right
      {78, std::nullopt}, {79, 107},  // End
      {80, 108},                      // Down
      {81, 109},                      // Page Down
      {82, 110},                      // Insert
      {83, 111},                      // Delete
      {106, 158},                     // Browser back (KEY_BACK)
  };
  if (scancode == 57629) return 119;  // the Pause sequence (KEY_PAUSE)
  if (extended) {
    for (const auto& k : kExtended) {
      if (k.scancode == scancode) return k.code;
    }
  }
  if (scancode >= 1 && scancode <= 83) return scancode;
  if (scancode == 84) return 99;  // Alt+Print Screen gives SysRq
  if (scancode >= 86 && scancode <= 88) return scancode;
  if (extended) {
    if (scancode == 91) return 125;  // left Super
    if (scancode == 92) return 126;  // right Super
    if (scancode == 93) return 127;  // Menu (KEY_COMPOSE)
    return std::nullopt;
  }
  // F13 to F24, which the viewer sends as set-1 codes 100 to 110 and 118.
  if (scancode >= 100 && scancode <= 110) return static_cast<std::uint16_t>(183 + (scancode - 100));
  if (scancode == 118) return 194;
  return std::nullopt;
}

void set_host_shortcut_list(std::vector<ShortcutCombo> combinations) {
  auto& list = shortcut_list();
  std::lock_guard lock(list.mutex);
  list.combinations = std::move(combinations);
}

std::vector<ShortcutCombo> host_shortcut_list() {
  auto& list = shortcut_list();
  std::lock_guard lock(list.mutex);
  return list.combinations;
}

std::atomic<bool>& absolute_pointer_ready() {
  static std::atomic<bool> ready{false};
  return ready;
}

}  // namespace zorvane::input
