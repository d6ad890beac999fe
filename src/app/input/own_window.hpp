#pragma once
// Whether the program's own window has the keyboard focus or the pointer, as the window's own events tell it.
// Back-ends that cannot ask the desktop which window a remote input would reach use these flags instead.
#include <SDL.h>

#include <atomic>

namespace zorvane::input {

struct OwnWindowFlags {
  std::atomic<bool> keyboard_focus{false};
  std::atomic<bool> pointer_inside{false};
};

// The process's flags; written by the shell on the UI thread, read by the injector on the session's thread.
OwnWindowFlags& own_window_flags();

// Follows focus gained and lost, pointer entered and left, from one event of the program's main window; other
// events change nothing.
void note_own_window_event(const SDL_Event& event);

}  // namespace zorvane::input
