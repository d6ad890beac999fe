#pragma once
// The host panel: who watches the own screen, who plays or controls it, the control requests waiting for an
// answer, and the button in the room's top-right corner that opens it. It acts only through session commands.
#include <imgui.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/session/shared_state.hpp"
#include "app/ui/framework/context.hpp"
#include "app/ui/theme/palette.hpp"

namespace zorvane::ui {
class App;

// The host panel's state, kept between frames.
struct HostPanel {
  bool open = false;
  // The control requests pending last frame.
  std::set<std::uint64_t> seen_requests;
};
}  // namespace zorvane::ui

namespace zorvane::ui::host_panel {

// "{} s" under a minute, else "{} min" in whole minutes.
std::string duration_text(std::uint64_t seconds);

// The own stream's players in the control state's order, and its watchers who are not players.
std::vector<session::PlayerEntry> own_players(const session::SharedSessionState& copy);
std::vector<std::uint64_t> own_watchers(const session::SharedSessionState& copy);
// The first player holding keyboard or mouse.
std::optional<std::uint64_t> controller(const session::SharedSessionState& copy);

void paint_people_icon(ImDrawList* list, ImU32 colour, ImVec2 centre);
void pill(std::string_view text, std::uint32_t fill);

// The button's content: toggles the panel, closing the diagnostics sheet when it opens.
void header(bool& panel_open, bool& sheet_open, const theme::Palette& p, std::uint64_t requests, std::uint64_t players);

void host_panel_body(App& app, const session::SharedSessionState& copy, const theme::Palette& p, bool& keep_open);
void host_panel_ui(App& app, framework::Context& ctx, const session::SharedSessionState& copy);
void open_on_new_requests(App& app, framework::Context& ctx, const session::SharedSessionState& copy);

}  // namespace zorvane::ui::host_panel
