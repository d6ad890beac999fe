#pragma once
// The viewer's keyboard and pointer grab on an X11 desktop while it captures input for a host, so that Alt+Tab,
// the Super key and the pointer reach the host rather than the viewer's own desktop. It is taken on SDL's own X
// connection: the X server reports grabbed input only to the client holding the grab, so a grab on any other
// connection would take every key and pointer event away from the window. SDL's relative mouse mode grabs and
// confines the pointer on that same connection, so in relative mode this grab holds only the keyboard and leaves
// the pointer to SDL. Used on the UI thread only.
#include <SDL.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace zorvane::input::grab {

class GuestGrab {
 public:
  // `connection` stays its owner's.
  GuestGrab(xcb_connection_t* connection, std::uint32_t window);
  // Releases the grab.
  ~GuestGrab();
  GuestGrab(const GuestGrab&) = delete;
  GuestGrab& operator=(const GuestGrab&) = delete;

  bool active() const { return active_; }
  bool relative() const { return relative_; }
  bool failed() const { return failed_; }

 private:
  friend void set_active(GuestGrab& grab, bool on, bool relative);
  friend void release(GuestGrab& grab);

  xcb_connection_t* connection_;
  std::uint32_t window_;
  bool active_ = false;
  bool relative_ = false;
  bool failed_ = false;
  bool pointer_grabbed_ = false;
};

// The grab for the main window, on SDL's X connection; none on another video driver.
std::unique_ptr<GuestGrab> setup(SDL_Window* window);
// The grab for `window` on the connection of the client that owns it; none when the connection has failed.
std::unique_ptr<GuestGrab> setup(xcb_connection_t* connection, std::uint32_t window);

// Grabs (on) or releases (off). A grab in the other mode is released first. A failed grab is not tried again until
// the grab has been switched off once; input then goes on through SDL's own events.
// The grab also switches SDL's relative mouse mode, in the order that keeps SDL's pointer grab from meeting its
// own: to relative, release, SDL relative on, keyboard; to absolute, SDL relative off, keyboard and pointer. While
// a grab exists the shell leaves that mode to it.
void set_active(GuestGrab& grab, bool on, bool relative);

// Ungrabs when grabbed.
void release(GuestGrab& grab);

// The X11 window id of an SDL window, none on another video driver.
std::optional<std::uint32_t> x11_window_of(SDL_Window* window);

// The id the grab is prepared with: an X11 window's id when it fits in 32 bits; none for any other window
// (Wayland has no grab).
std::optional<std::uint32_t> grab_window_id(bool x11, std::uint64_t window);

}  // namespace zorvane::input::grab
