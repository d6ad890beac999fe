#pragma once
// The "Diagnóstico & Stats" sheet: one feed at a time (a received stream or the own transmission) with live
// figures in cards, the probable bottleneck, the copy of its JSON report, the save of the last hour of telemetry
// and the restart of the own capture; and the pieces it draws with.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/session/shared_state.hpp"
#include "app/ui/describe.hpp"
#include "app/ui/framework/context.hpp"
#include "app/ui/stats/feeds.hpp"

namespace zorvane::ui {
class App;

// The diagnostics sheet's state, kept between frames.
struct StatsSheet {
  bool open = false;
  // Whose statistics it shows; none: the own transmission.
  std::optional<std::uint64_t> member;
  // It was open on the host panel's last frame: its opening closes the panel.
  bool was_open = false;
};
}  // namespace zorvane::ui

namespace zorvane::ui::stats {

// The sheet's body inside the diagnostics window the room screen frames.
void stats_sheet_ui(App& app, framework::Context& ctx, const session::SharedSessionState& copy);

// The feed the sheet inspects: the one stored under "selected-stats" while it is still listed.
std::optional<StreamKey> selected_feed(framework::Context& ctx, const session::SharedSessionState& copy);

// The closing banner of a degraded link, in the quality's design colour; `received`: a received stream.
void degraded_banner(bool received, std::uint32_t design);

// The feed chooser's rows; a click stores the entry's key in `selected` and closes the popup.
void feed_list(const std::vector<FeedEntry>& entries, std::optional<StreamKey>& selected);

// The header's small square button.
Response icon_button(const ImRect& rect, std::string_view icon, std::string_view hover_text, bool enabled);

// Where "Salvar diagnóstico (1 h)" writes: the user's download folder when it is an existing folder, else
// $TMPDIR, else "/tmp".
std::filesystem::path diagnostics_save_dir();

// Writes the last hour of telemetry into `diagnostics_save_dir` and shows the success or the error toast.
void save_diagnostics(App& app);

}  // namespace zorvane::ui::stats
