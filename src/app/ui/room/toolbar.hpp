#pragma once
// The room toolbar: the rounded bar in the room's bottom panel. Before transmitting it carries the room name,
// statistics, preferences, the mixer, "Transmitir", the connection status, the room audio and leaving; while
// transmitting the live pill, elapsed time, audience, the remote-control badge and the transmission's own buttons.
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/session/shared_state.hpp"
#include "app/ui/framework/context.hpp"

namespace zorvane::ui {
class App;
}

namespace zorvane::ui::room {

struct ToolbarBadge {
  std::string text;
  std::uint32_t design = 0;
  bool operator==(const ToolbarBadge&) const = default;
};

// The remote-control badge of the live layout, or none without pending requests and players.
std::optional<ToolbarBadge> control_badge(const session::SharedSessionState& copy);
// Its hover text: the players and their permissions, the pending requests, and what a click does.
std::string control_badge_hover(const session::SharedSessionState& copy);

struct LivePill {
  std::string_view text;
  float width = 0;
  bool operator==(const LivePill&) const = default;
};
// "RECONECTANDO" during a reconnect, else "AO VIVO" once the media reached the server, else "INICIANDO".
LivePill live_pill(const session::SharedSessionState& copy);

// The bar's rectangle in the panel: at most 896 wide and 32 short of the panel, 88 high, centred.
ImRect toolbar_rect(const ImRect& panel);
// Under 700 points the bar is narrow.
bool toolbar_narrow(const ImRect& bar);

// The room name label; a click shows or hides the participants.
void room_label(const std::string& room, bool& show_sidebar, ImVec2 at, bool dark);
// "Sair da sala" in a region 86 points wide ending at `right`.
void leave_room_button(App& app, ImVec2 right_top);

// Draws the bar in `panel` and performs its clicks.
void room_toolbar(App& app, framework::Context& ctx, const ImRect& panel, bool live, bool restore_focus,
                  const session::SharedSessionState& copy);

}  // namespace zorvane::ui::room
