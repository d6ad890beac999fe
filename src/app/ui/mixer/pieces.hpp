#pragma once
// The audio mixer window's own button and its "Limpar lista" rule, used by the scopes the shell opens for it.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/theme/palette.hpp"

namespace zorvane::ui::mixer {

// The fill while hovered (× 1.12) or pressed (× 0.85), each channel clamped to 255; alpha kept.
theme::Color32 shade(theme::Color32 fill, bool hovered, bool pressed);

// A button filling `rect`: its text centred, or with `has_glyph` the glyph `glyph` drawn and the text shown on
// hover. True when clicked with the primary button or activated from the keyboard.
bool icon_button(const ImRect& rect, std::string_view text, std::uint32_t glyph, bool has_glyph,
                 std::uint32_t fill_design, std::uint32_t ink_design);

// Every key of `list` not in `known` joins `removed`; then every key in `removed` leaves `list`, the others
// keeping their order.
void clear_app_list(std::vector<std::string>& list, const std::set<std::string>& known, std::set<std::string>& removed);

}  // namespace zorvane::ui::mixer
