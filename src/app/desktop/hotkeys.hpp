#pragma once
// The three global hotkeys (save a clip of the own transmission, revoke every remote control, switch the
// transmitted monitor) on X11 key grabs, the check that keeps the virtual-terminal switch combinations free, and
// the list of the host's own combinations that the remote-input injector refuses to complete.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/accelerator.hpp"
#include "app/desktop/x11_hotkeys.hpp"
#include "app/input/backend.hpp"
#include "app/runtime/desktop_env.hpp"
#include "app/runtime/queue.hpp"
#include "app/session/commands.hpp"

namespace zorvane::hotkeys {

// Slot 0 saves a clip of the own transmission, slot 1 revokes all control, slot 2 moves to the next monitor.
enum class HotkeyAction : std::uint8_t { Clip = 0, Panic = 1, Monitor = 2 };
inline constexpr std::size_t kSlots = 3;
inline constexpr std::string_view kDefaultTexts[kSlots] = {"Ctrl+Alt+Shift+F10", "Ctrl+Alt+Shift+F12",
                                                           "Ctrl+Alt+Shift+F7"};

// The command a slot sends.
session::SessionCommand command_for(HotkeyAction action);

using HotkeyCombo = input::ShortcutCombo;

// Exactly "off" in `ZORVANE_HOTKEYS`: off; exactly "x11": on when `DISPLAY` is set and not empty; otherwise on
// when `DISPLAY` is set and not empty and `WAYLAND_DISPLAY` is unset or empty.
bool backend_enabled(const runtime::DesktopEnv& env);

// Ctrl+Alt+F1 to Ctrl+Alt+F12 without Shift or Super, in any case and with leading zeros (F02).
bool is_terminal_switch(std::string_view text);

// The slot's default instead of a terminal switch (logged), else the text unchanged.
std::string sanitize(std::string_view text, std::string_view default_text);

// Replaces the host's list of its own combinations.
void set_reserved_combos(std::vector<HotkeyCombo> combos);

// The combination of an accelerator whose key has a scan code; none for keys such as Pause or F13.
std::optional<HotkeyCombo> reserved_combo(const Accelerator& accelerator);

class Hotkeys {
 public:
  // Starts the key-grab manager; a press of a registered hotkey sends its command on `commands` without waiting
  // (a full or closed queue drops it with a warning). The error is the text the UI shows.
  static std::expected<Hotkeys, std::string> start(runtime::Sender<session::SessionCommand> commands,
                                                   x11::GrabOptions options = {});

  // Puts `text` (trimmed) on `slot`; on failure the slot keeps its previous hotkey and the error is the text the
  // UI shows. A success republishes the reserved list.
  std::expected<void, std::string> register_hotkey(std::size_t slot, std::string_view text);

  // The text a slot holds, none before its first registration.
  const std::optional<std::string>& text(std::size_t slot) const { return texts_.at(slot); }

 private:
  using Ids = std::array<std::atomic<std::uint32_t>, kSlots>;
  Hotkeys(std::unique_ptr<x11::GrabManager> manager, std::shared_ptr<Ids> ids);
  void publish_reserved() const;

  std::unique_ptr<x11::GrabManager> manager_;
  std::array<std::optional<std::string>, kSlots> texts_;
  std::array<std::optional<Accelerator>, kSlots> keys_;
  // Read by the event thread without a lock.
  std::shared_ptr<Ids> ids_;
};

}  // namespace zorvane::hotkeys
