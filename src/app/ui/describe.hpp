#pragma once
// Accessible descriptions of hand-drawn controls, reported right after the control is drawn, and the response
// the program's widgets give.
#include <imgui.h>

#include <functional>

#include "app/ui/framework/a11y.hpp"

namespace zorvane::ui {

// What a widget reports of the interaction of this frame.
struct Response {
  ImGuiID id = 0;
  ImVec2 min;
  ImVec2 max;
  bool hovered = false;
  bool pressed = false;
  bool clicked = false;
  bool focused = false;
  bool gained_focus = false;
  bool changed = false;
  bool enabled = true;
  bool lost_focus = false;
};

// Whether the current layout is enabled (not inside a disabled scope).
bool layout_enabled();

// Reports the control: an event (click, focus, change) when it had one this frame, else its node; the builder
// runs only while the accessibility output is on.
void describe_control(const Response& response, const std::function<ControlDescription()>& build);

// The width of a single line of `text` in `font` at `size` points.
float text_width(ImFont* font, float size, std::string_view text);

}  // namespace zorvane::ui
