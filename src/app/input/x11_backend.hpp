#pragma once
// Remote input on an X11 host through the XTEST extension, over a connection of its own.
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>

#include "app/input/backend.hpp"

namespace zorvane::input::x11 {

class X11Backend final : public InjectBackend {
 public:
  // Connects to the default display; none without a display, XTEST, a screen or the `_NET_WM_PID` atom.
  static std::unique_ptr<X11Backend> open();
  ~X11Backend() override;
  X11Backend(const X11Backend&) = delete;
  X11Backend& operator=(const X11Backend&) = delete;

  InjectResult inject(std::span<const InjectEvent> batch) override;
  bool input_blocked() override { return false; }
  // Follows the windows under the pointer from the root down (under a reparenting window manager the top one is a
  // frame), or for keys the focus window, its ancestors and the windows inside it under the pointer (the focus on
  // the root sends keys where the pointer is); any of them carrying this process's `_NET_WM_PID` is ours.
  // A question the server does not answer counts as ours, so a press is refused rather than let through.
  bool is_own_window(const FocusProbe& probe) override;
  // The published hotkeys, and the modifiers the host holds now (asked even without hotkeys, since system key
  // combinations are refused with the host's own modifiers too).
  HostShortcuts host_shortcuts() override;
  std::optional<ScreenRect> window_rect(std::uint64_t window) override;
  bool takes_capture_coordinates() override { return false; }
  void set_region(const ScreenRect&) override {}
  void drop_queued() override {}

  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }

  // Whether `window` carries this process's id in `_NET_WM_PID`; never the root or window 0. None when the
  // server does not answer.
  std::optional<bool> window_is_own(xcb_window_t window);

 private:
  X11Backend(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t pid_atom, std::uint16_t width,
             std::uint16_t height);
  // Whether a window inside `from` holding the pointer, at any depth, is ours.
  bool pointer_chain_is_own(xcb_window_t from);
  bool focus_chain_is_own();

  xcb_connection_t* connection_;
  xcb_window_t root_;
  xcb_atom_t pid_atom_;
  std::uint16_t width_;
  std::uint16_t height_;
};

}  // namespace zorvane::input::x11
