#pragma once
// Small drawing helpers of the statistics views: a text painter, a text fitter, the label/value row and the
// design-colour resolver.
#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"

namespace zorvane::ui::stats {

// The design colour 0xRRGGBB in the current theme; a colour outside the palette's table is itself, opaque.
theme::Color32 palette_color(std::uint32_t design);

// Paints `text` with its top-left corner at `at`, `size` points high, unwrapped; described as a label.
void paint_text(ImDrawList* painter, ImVec2 at, std::string_view text, float size, std::uint32_t design,
                theme::Family family);

// `text`, cut at a character boundary and ended with "…" when it is wider than `max_width` in that face.
std::string fit_text(theme::Family family, float size, std::string_view text, float max_width);

// One row 16 points high across the available width: the label on the left, the value on the right, cut to
// 58 % of the row.
void metric_row(std::string_view label, std::string_view value, std::uint32_t value_design);

// `metric_row` while the value fits in 58 % of the row; a longer value goes under its label, wrapped.
void adaptive_metric_row(std::string_view label, std::string_view value, std::uint32_t value_design);

}  // namespace zorvane::ui::stats
