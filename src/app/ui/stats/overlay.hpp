#pragma once
// The small translucent panel of health figures in a corner of a watched stream's picture: one compact line with
// a status dot, or a six-row table.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string>

#include "app/session/shared_state.hpp"
#include "app/settings/settings.hpp"
#include "app/ui/stats/health.hpp"

namespace zorvane::ui::stats {

// The compact line or the detailed table of the figures.
std::string overlay_text(const StreamHealth& health, settings::Overlay mode);

// The compact dot: grey while nothing is shown, green without a bottleneck, amber with one.
std::uint32_t overlay_dot_design(const StreamHealth& health);

// Where a panel of `size` goes in the video rectangle for the corner.
ImRect overlay_panel_rect(const ImRect& video, ImVec2 size, settings::Corner corner, bool fullscreen);

// Paints the panel over the video rectangle, clipped to it; nothing (and no figures computed) for `Off`.
void paint_overlay(ImDrawList* painter, const ImRect& video, const session::MemberView& view, settings::Overlay mode,
                   settings::Corner corner, bool fullscreen, runtime::MonoTime now);

}  // namespace zorvane::ui::stats
