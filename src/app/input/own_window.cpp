#include "app/input/own_window.hpp"

namespace zorvane::input {

OwnWindowFlags& own_window_flags() {
  static OwnWindowFlags flags;
  return flags;
}

void note_own_window_event(const SDL_Event& event) {
  if (event.type != SDL_WINDOWEVENT) return;
  auto& flags = own_window_flags();
  switch (event.window.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      flags.keyboard_focus.store(true);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      flags.keyboard_focus.store(false);
      break;
    case SDL_WINDOWEVENT_ENTER:
      flags.pointer_inside.store(true);
      break;
    case SDL_WINDOWEVENT_LEAVE:
      flags.pointer_inside.store(false);
      break;
    default:
      break;
  }
}

}  // namespace zorvane::input
