#pragma once
// The transmit form's small drawing pieces: labels in the palette's colours, the form row, described combo boxes and
// list entries, selectable buttons, toggle rows and the bit-rate field.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/describe.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"

namespace zorvane::ui::transmit {

// A wrapped label of `size` points in a palette field's colour, or in a fixed colour.
void text(std::string_view text, float size, theme::Slot colour, bool strong = false, bool monospace = false);
void text(std::string_view text, float size, theme::Color32 colour, bool strong = false, bool monospace = false);
void text_centred(ImDrawList* dl, std::string_view text, float size, ImVec2 centre, theme::Color32 colour);
// Shows the text as the tooltip of the last item, also when it is disabled.
void hover(std::string_view text);

// min(available width, 154).
float combo_width();
// A row at least 30 points high: the label column on the left, the control of `control_width` at the right end.
void form_row(std::string_view label, std::string_view hover_text, float control_width,
              const std::function<void()>& control);
// A combo box whose element id is `id`, described with its text; `items` draws the open list.
void combo(std::string_view id, const std::string& text, float width, std::string_view hover_text,
           const std::function<void()>& items);
// A list entry; true when clicked.
bool selectable(std::string_view label, bool selected, std::string_view hover_text, bool enabled);
bool selectable_button(const std::string& label, bool selected, std::string_view hover_text, ImVec2 size);
// A form row with a switch, described with the row's label; true when the user flipped it.
bool toggle_row(std::string_view label, std::string_view hover_text, bool enabled, bool& on);
// The shell's icon button at the cursor, `size` points, moving the cursor past it.
Response icon_button_here(std::string_view icon, std::string_view hover_text, std::string_view label,
                          std::uint32_t design, bool enabled, ImVec2 size);
// The same at a fixed place, the cursor left alone.
Response icon_button_at(ImVec2 min, std::string_view icon, std::string_view hover_text, std::string_view label,
                        std::uint32_t design, bool enabled, ImVec2 size);
// The bit rate in Mb/s: dragged 1 Mb/s per point, or typed after a click; the new value when it changed.
std::optional<double> bitrate_field(float mbps, float width);

}  // namespace zorvane::ui::transmit
