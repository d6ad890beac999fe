#pragma once
// The control button at the window's top edge, the control menu it reveals and the host's refusal notice: the one
// place on screen that stays the viewer's while the input drives a host. The menu only chooses; the room actions
// act.
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/input/capture.hpp"
#include "app/session/shared_state.hpp"
#include "app/settings/settings.hpp"
#include "app/ui/describe.hpp"
#include "app/ui/framework/context.hpp"
#include "app/ui/room/actions.hpp"

namespace zorvane::ui {
class App;
}

namespace zorvane::ui::preview {

// The button's left edge: `setting` kept 4 points from either side of a `content_width` area.
float control_button_left(float setting, float content_width);
// The menu's left edge: under the button, 8 points from either side.
float control_menu_left(float button_left, float left, float right);

// What the menu shows and chooses from, handed in by the button.
struct ControlMenuInput {
  const session::MemberView* view = nullptr;
  std::string name;
  bool captured = false;
  bool paused = false;
  bool effective_relative = false;
  input::capture::PointerMode pointer_mode = input::capture::PointerMode::Auto;
  settings::HostCursor host_cursor = settings::HostCursor::Auto;
  settings::Overlay stats_overlay = settings::Overlay::Off;
  bool fullscreen = false;
  // The host's refusal of less than 4 s ago: true for one of the program's own shortcuts.
  std::optional<bool> refusal;
  // Game-pad input goes out now (window focused, sending on, capture not paused).
  bool gamepad_sending = true;
};

// The host warnings of the menu, in order.
std::vector<std::string> host_warnings(const ControlMenuInput& in);
// The refusal's text.
std::string_view refusal_text(bool shortcut);
// "vídeo {} · entrada {} · ida e volta {}", each "{:.0} ms" or "—".
std::string latency_line(const session::MemberView& view);

struct MenuRowSpec {
  std::string label;
  std::string hint;
  std::string hover;
  room::RoomAction action;
  bool accent = false;
  bool operator==(const MenuRowSpec&) const = default;
};
// The action rows the menu offers, in order.
std::vector<MenuRowSpec> menu_action_rows(const ControlMenuInput& in);

// A full-width row 30 points high with its label, an optional right-aligned hint and a hover text.
Response menu_row(std::string_view label, std::string_view hint, std::string_view hover, bool accent);
// A text on a coloured pill, white.
void pill(std::string_view text, ImU32 fill);

// The menu's content; a choice goes into `action`.
void control_menu_body(const ControlMenuInput& in, std::optional<room::RoomAction>& action);
void refusal_notice(bool shortcut, ImU32 colour);

// Once per frame after the watched streams: the button, the menu or the refusal notice.
std::optional<room::RoomAction> control_button_menu(App& app, framework::Context& ctx,
                                                    const session::SharedSessionState& copy);

}  // namespace zorvane::ui::preview
