#pragma once
// SDL events into the GUI toolkit's input: pointer positions in points, buttons, wheel, keys with their
// modifiers, typed text. A press and a release of one button in one batch would be lost by the toolkit (it
// samples button states once a frame), so the rest of the batch waits for the next frame.
#include <SDL2/SDL_events.h>

#include <deque>
#include <vector>

#include "app/ui/framework/context.hpp"

namespace zorvane::ui::framework {

// Sets the toolkit's key map to SDL scancodes.
void install_key_map(ImGuiIO& io);

class InputFeed {
 public:
  void push(const SDL_Event& event) { queue_.push_back(event); }
  bool empty() const { return queue_.empty(); }
  // Feeds this frame's share of the queued events into the current ImGui context; true when events are left
  // for the next frame.
  bool feed(Context& ctx);

 private:
  std::deque<SDL_Event> queue_;
  bool mouse_down_[5] = {};
};

}  // namespace zorvane::ui::framework
