#pragma once
// The quick-telemetry panel of a watched stream: the link grade's colours, the heading with its badge, the bit
// rate, the history chart and the grid of figure cells. The popup the heads-up display opens and the health
// chip's tooltip both draw it.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/clock.hpp"
#include "app/session/shared_state.hpp"

namespace zorvane::ui {
class App;
}

namespace zorvane::ui::preview {

inline constexpr float kTelemetryWidth = 258;

// The panel's colours by link grade (0xRRGGBB).
struct TelemetryColours {
  std::uint32_t accent = 0;
  std::uint32_t outline = 0;
  std::uint32_t fill = 0;
  bool operator==(const TelemetryColours&) const = default;
};
TelemetryColours telemetry_colours(std::uint8_t grade);
// The frame of the popup around the panel, by the same grade.
TelemetryColours telemetry_popup_colours(std::uint8_t grade);
// The badge's word: "Sem medição", "Excelente", "Estável", "Atenção", "Crítico".
std::string_view grade_word(std::uint8_t grade);
// "{:.1} Mb/s" of the reception bit rate, "—" without reception statistics.
std::string telemetry_bitrate_text(const session::MemberView& view);

// One figure cell: caption, value, optional second line and the value's colour.
struct TelemetryCell {
  std::string caption;
  std::string value;
  std::string second;
  std::uint32_t colour = 0;
  bool operator==(const TelemetryCell&) const = default;
};
// The cells in order, two per row; the host and input rows only with a control link.
std::vector<TelemetryCell> telemetry_cells(const session::MemberView& view, std::uint32_t accent, std::uint8_t grade,
                                           runtime::MonoTime now);

// The framed group a cell is drawn in: 8 points of margin, the style's frame colours.
void overlay_panel(const std::function<void()>& content);
void telemetry_heading(std::uint32_t accent, std::uint8_t grade);
void telemetry_bitrate(const session::MemberView& view, std::uint32_t accent);
void telemetry_cell(const TelemetryCell& cell, float min_width = 106);
void telemetry_rows(const session::MemberView& view, std::uint32_t accent, std::uint8_t grade, runtime::MonoTime now);
// The whole panel, 258 points wide, for the member.
void metrics_grid(const App& app, const session::MemberView& view);

}  // namespace zorvane::ui::preview
