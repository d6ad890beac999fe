#pragma once
// Small drawing helpers of the statistics views: a text painter, a text fitter, the label/value row and the
// design-colour resolver.
#include <imgui.h>

#include <imgui_internal.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The stored 48×48 straight-alpha pixels of a statistics icon: "copy", "close", "target", "chevron", "restart",
// "warning", "download" or "diagnostic"; empty for any other name.
std::span<const std::uint8_t> icon_pixels(std::string_view name);

// The pixels uploaded for the icon: "download" white with its own alpha (it stands on the primary button), the
// others as stored.
std::vector<std::uint8_t> icon_upload_pixels(std::string_view name);

// Paints the icon over `rect` multiplied by `tint`, uploading it once per run under "stats-icon" and its name;
// another name paints nothing.
void paint_icon(ImDrawList* painter, std::string_view name, const ImRect& rect, theme::Color32 tint);

inline constexpr std::size_t kSparklineSlots = 30;

// Where each sample of a history chart over `rect` stands: the newest 30 samples, right-aligned in 30 slots,
// scaled to the largest known sample (at least 1); none for a missing sample.
std::vector<std::optional<ImVec2>> sparkline_points(const ImRect& rect, std::span<const std::optional<float>> history);

// A history chart across the available width, `height` high: known neighbours joined by a 2-point line, and,
// when `filled`, the area under each segment in the colour at 35 %.
void sparkline(std::span<const std::optional<float>> history, theme::Color32 colour, bool filled, float height);

}  // namespace zorvane::ui::stats
