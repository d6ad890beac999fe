#pragma once
// The screens the frame loop draws in its central panel: the join screen and the room screen.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>

#include "app/session/shared_state.hpp"
#include "app/settings/settings.hpp"
#include "app/ui/framework/context.hpp"

namespace zorvane::ui {

class App;

// A column of the current window: the cursor's line starts `offset` further right and widgets take `width`.
class ColumnScope {
 public:
  ColumnScope(float offset, float width);
  ~ColumnScope();
  ColumnScope(const ColumnScope&) = delete;
  ColumnScope& operator=(const ColumnScope&) = delete;

 private:
  float offset_;
  float content_max_;
  float work_max_;
};

// Vertical space in points, rounded to the nearest 1/32 point.
void vertical_space(float points);
float round_32(float points);

// The theme selector and the preferences button, right-aligned on the current line.
void join_settings_button(settings::ThemeMode& theme, bool& preferences_open);

// Draws the room's bottom bar and keeps the session's control-idle limit in step with the preference.
void sync_control_idle_timeout(App& app, framework::Context& ctx, const session::SharedSessionState& copy);

// The preference "prefs-control-idle-minutes": none when never set; a stored text that is not a number warns
// and gives 10.
std::optional<std::uint32_t> control_idle_minutes(framework::Context& ctx);

// Per-run values of the element memory. A bool and an element id kept under one text stay apart.
std::optional<bool> memory_flag(framework::Context& ctx, ImGuiID id);
std::optional<bool> stats_sheet_expanded(framework::Context& ctx);
std::optional<bool> transmit_was_open(framework::Context& ctx);
std::optional<ImGuiID> transmit_opener(framework::Context& ctx);
// The body of a collapsible section kept under `id`: nothing while closed; while it opens or closes, clipped to
// the openness times the height measured on an earlier frame (10 points before any measurement).
std::optional<ImRect> collapsible_body(framework::Context& ctx, ImGuiID id, bool open,
                                       const std::function<void()>& content);

// True once after the transmit window closed: the first opener drawn takes the keyboard focus back.
bool take_restore_focus(framework::Context& ctx);

namespace join {
// The whole join screen, inside the current window.
void screen(App& app, const session::SharedSessionState& copy);
}  // namespace join

namespace room {
// The size of a width × height picture scaled to fit `area`, aspect kept.
ImVec2 fit_picture(ImVec2 area, float width, float height);
// The 16:9 fit of a rectangle: the largest 16:9 rectangle centred in it.
ImRect fit_16_9(const ImRect& r);
// Where each watched stream's tile goes, in list order: a grid, or the focused one large over a filmstrip of
// the others (their strip positions before scrolling).
std::vector<ImRect> watch_layout(const ImRect& area, std::size_t n, std::optional<std::size_t> focused);
// The watched streams in `area`, their actions dispatched after every tile is drawn; the own preview.
void watch_area(App& app, framework::Context& ctx, const session::SharedSessionState& copy, ImRect area);
// One frame of the room: layout, sidebar, watch area, floating list.
void room_screen(App& app, framework::Context& ctx, const session::SharedSessionState& copy);
// The empty watch area's hint; `list_reachable`: the participants list is shown at the left.
void watch_hint(bool list_reachable);
// The room audio switch (room/actions.hpp).
void toggle_room_audio(App& app, const session::SharedSessionState& copy);
}  // namespace room

}  // namespace zorvane::ui
