#pragma once
// The shell's own controls and labels, painted with the palette and the text styles: push buttons, option chips,
// the toggle switch, the labelled text field, the themed labels, avatar, brand mark and callout.
#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/ui/describe.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"

namespace zorvane::theme::widgets {

enum class ButtonVariant : std::uint8_t { Primary = 0, Secondary = 1, Ghost = 2 };
enum class FieldState : std::uint8_t { Normal = 0, Error = 1, Disabled = 2 };
enum class CalloutTone : std::uint8_t { Info = 0, Success = 1, Warning = 2, Error = 3 };
// 0 live (with a dot), 1 success, 2/4/5 neutral, 3 accent, 6 warning, 7 accent text.
using BadgeTone = std::uint8_t;

// The size a `button` takes for `label`.
ImVec2 button_size(bool compact, std::string_view label);
ui::Response button(ButtonVariant variant, bool compact, std::string_view label);
ui::Response button_body(ButtonVariant variant, bool compact, std::string_view label, float width, float height);

template <class T>
bool option_chip(T& bound, const T& option, std::string_view label);
bool option_chip_impl(bool selected, std::string_view label);

ui::Response toggle_switch(bool& on);

// A 0..1 value set by pointer or by the arrow keys in steps of 0.05; `track` and `fill` are colour words.
ui::Response slider(float& value, Color32 track, Color32 fill, float width);

// One cap per '+'-separated part of a key combination (an empty part still gets one).
void keycaps(std::string_view combination);

// `text` is edited in place; Enter ends the editing.
ui::Response labelled_field(std::string_view caption, std::string& text, std::string_view message, FieldState state,
                            bool masked);

// A label in a text style and colour, wrapped at the available width.
ui::Response label(std::string_view text, TextStyle style, Color32 colour, bool wrap = true);
// One line of text centred vertically in a row `height` points high.
ui::Response row_label(std::string_view text, TextStyle style, Color32 colour, float height);
ui::Response title(std::string_view text);
ui::Response caption_strong(std::string_view text);
ui::Response muted_label(std::string_view text);

// The fill and text colours of a badge tone.
std::pair<Color32, Color32> badge_colours(const Palette& palette, BadgeTone tone);
ui::Response badge(BadgeTone tone, std::string_view text, float row_height);

ui::Response avatar(std::string_view name, float size);
// A round "i" that shows `hover_text` as a tooltip, under the help cursor.
ui::Response info_badge(std::string_view hover_text);
void brand_mark(ImTextureID logo, const Palette& palette, float size);
ui::Response callout(CalloutTone tone, std::string_view text);
// A placeholder for an empty place: a round mark, the title and the wrapped body, centred in the available width.
ui::Response empty_state(std::string_view title, std::string_view body);
// The height `empty_state` takes at `width`.
float empty_state_height(std::string_view title, std::string_view body, float width);

// The first character of `name` in upper case (all of the characters its upper case has).
std::string initial_upper(std::string_view name);

template <class T>
bool option_chip(T& bound, const T& option, std::string_view label) {
  const bool selected = bound == option;
  if (option_chip_impl(selected, label) && !selected) {
    bound = option;
    return true;
  }
  return false;
}

}  // namespace zorvane::theme::widgets
