#pragma once
// What every injection back-end shares: the event record the host's injector hands it, the interface it
// implements, the back-end that injects nothing, the PC scancode to Linux key code table, and the process-wide
// state a back-end reads (the host's global hotkeys, whether an absolute pointer device is ready).
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "app/input/inject_error.hpp"

namespace zorvane::input {

// A rectangle of the desktop in pixels (on X11, of the root window).
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// One input action for a back-end.
namespace event {
struct Key {
  bool extended = false;
  bool pressed = false;
  std::uint16_t scancode = 0;  // PC set 1; 57629 is the Pause sequence
  friend bool operator==(const Key&, const Key&) = default;
};
struct Text {
  bool pressed = false;
  std::uint16_t unit = 0;  // one UTF-16 code unit
  friend bool operator==(const Text&, const Text&) = default;
};
struct Motion {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  friend bool operator==(const Motion&, const Motion&) = default;
};
// 0..65535 over the captured area when the back-end takes capture coordinates, else root-window pixels (a value
// that is negative as i32 stands for 0).
struct Absolute {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  friend bool operator==(const Absolute&, const Absolute&) = default;
};
struct Button {
  std::uint8_t index = 0;  // 0 left, 1 right, 2 middle, 3 and 4 the side buttons
  bool pressed = false;
  friend bool operator==(const Button&, const Button&) = default;
};
// 120 per wheel line; positive scrolls up.
struct WheelV {
  std::int32_t amount = 0;
  friend bool operator==(const WheelV&, const WheelV&) = default;
};
// 120 per wheel line; positive scrolls right.
struct WheelH {
  std::int32_t amount = 0;
  friend bool operator==(const WheelH&, const WheelH&) = default;
};
}  // namespace event

using InjectEvent =
    std::variant<event::Key, event::Text, event::Motion, event::Absolute, event::Button, event::WheelV, event::WheelH>;

// Which window the own-window question is about.
struct FocusProbe {
  enum class Kind : std::uint32_t {
    Pointer = 0,        // the window under the pointer
    PointerAt = 1,      // the window under the pointer, last put at (x, y) in desktop pixels
    KeyboardFocus = 2,  // the window with the keyboard focus
  };
  Kind kind = Kind::Pointer;
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const FocusProbe&, const FocusProbe&) = default;
};

// One of the host's global hotkey combinations.
struct ShortcutCombo {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::uint16_t scancode = 0;
  bool extended = false;
  friend bool operator==(const ShortcutCombo&, const ShortcutCombo&) = default;
};

// The host's modifier keys held right now.
struct HeldModifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  friend bool operator==(const HeldModifiers&, const HeldModifiers&) = default;
};

struct HostShortcuts {
  std::vector<ShortcutCombo> combinations;
  HeldModifiers held;
};

// An injection back-end, owned by the injector and used only on its thread.
class InjectBackend {
 public:
  virtual ~InjectBackend() = default;

  // Injects the batch in order; the first failure ends it (what went before stays injected).
  virtual InjectResult inject(std::span<const InjectEvent> batch) = 0;
  // Whether the window in front refuses injected input.
  virtual bool input_blocked() = 0;
  // Whether the window the probe names is the program's own; a question that cannot be answered answers yes.
  virtual bool is_own_window(const FocusProbe& probe) = 0;
  // The host's global hotkeys and the modifiers the host holds now.
  virtual HostShortcuts host_shortcuts() = 0;
  // The rectangle of an X11 window in desktop pixels.
  virtual std::optional<ScreenRect> window_rect(std::uint64_t window) = 0;
  // Yes when `Absolute` takes 0..65535 over the captured area rather than desktop pixels.
  virtual bool takes_capture_coordinates() = 0;
  // The captured area, once the capture reports it.
  virtual void set_region(const ScreenRect& rect) = 0;
  // Forgets queued events that are not releases: input of a controller that lost its permission must not land
  // after it. A back-end that injects at once has nothing queued.
  virtual void drop_queued() = 0;
};

// The back-end of a host that cannot inject: every batch fails as unsupported. It still tells the program's own
// window from the shell's flags, so such a host refuses input aimed at it like every other.
class NoBackend final : public InjectBackend {
 public:
  InjectResult inject(std::span<const InjectEvent> batch) override;
  bool input_blocked() override { return false; }
  bool is_own_window(const FocusProbe& probe) override;
  HostShortcuts host_shortcuts() override { return {}; }
  std::optional<ScreenRect> window_rect(std::uint64_t) override { return std::nullopt; }
  bool takes_capture_coordinates() override { return false; }
  void set_region(const ScreenRect&) override {}
  void drop_queued() override {}
};

// The Linux key code of a PC set-1 scancode (57629: Pause), or none for a key the host cannot press.
std::optional<std::uint16_t> scancode_to_evdev(std::uint16_t scancode, bool extended);

// The host's registered global hotkeys; the hotkey code replaces the whole list after each registration.
void set_host_shortcut_list(std::vector<ShortcutCombo> combinations);
std::vector<ShortcutCombo> host_shortcut_list();

// True while the injection back-end has an absolute pointer device ready (the cursor reader reports it on
// Wayland, where it cannot read the cursor).
std::atomic<bool>& absolute_pointer_ready();

}  // namespace zorvane::input
