#pragma once
// The built-in icons (48×48 RGBA compiled into the program, uploaded once per run and variant), the icon button
// of the toolbar and the dock, and text placed at exact positions.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "app/ui/describe.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"

namespace zorvane::theme {

inline constexpr std::size_t kIconBytes = 48 * 48 * 4;

// The stored pixels of a built-in icon (straight alpha), or empty for an unknown name (names are exact).
std::span<const std::uint8_t> icon_pixels(std::string_view name);

// The id of a cached icon texture: "transmit-icon", the name, its length and the whitened flag.
ImGuiID icon_cache_id(std::string_view name, bool whitened);

// Paints the icon into `rect`, multiplied by the tint; a tinted icon (and "share" and "start" always) is drawn
// from its whitened copy. Unknown names draw nothing.
void paint_icon(ImDrawList* list, std::string_view name, const ImRect& rect, std::optional<Color32> tint);

// A blurred shadow of a rounded rectangle moved by `offset`: full `colour` inside, fading to nothing across `blur`
// points centred on its edge.
void soft_shadow(ImDrawList* list, const ImRect& rect, float rounding, ImVec2 offset, float blur, ImU32 colour);

// A hover text placed beside `item` instead of under the pointer, so that it covers no neighbouring control:
// 8 points above it (below when there is no room) or 8 points right of it (left when there is no room), kept
// inside the window, with 8-point margins.
enum class TooltipSide : std::uint8_t { Above, Right };
void tooltip_beside(const ImRect& item, TooltipSide side, std::string_view text);
void tooltip_beside(const ImRect& item, TooltipSide side, const std::function<void()>& body);

enum class IconButtonMode : std::uint8_t { Toggle = 0, OnOff = 1, Plain = 2 };

// The element id of a button: state-changing hover texts share one key.
ImGuiID button_id(std::string_view hover_text);
// The key `button_id` hashes for a hover text.
std::string_view button_key(std::string_view hover_text);

// The design colours an icon button is given. The primary and the danger one choose those looks; any other is a
// plain button filled with its palette colour: the neutral one, one that shows a switched-off state, one that
// shows audio being sent, and a quieter one for a secondary action beside the primary.
inline constexpr std::uint32_t kPrimaryButton = 0x4D8EFF;
inline constexpr std::uint32_t kDangerButton = 0xDC2626;
inline constexpr std::uint32_t kPlainButton = 0x262A32;
inline constexpr std::uint32_t kOffButton = 0x31353D;
inline constexpr std::uint32_t kSendingButton = 0x164C3B;
inline constexpr std::uint32_t kSecondaryButton = 0x1C2027;

// The toolbar's and the dock's button: fill, outline, icon and label in state colours, state marks, focus ring
// and tooltip. `sense` is where it reacts, `draw` where it is painted (the same unless animated).
ui::Response icon_button(const ImRect& sense, const ImRect& draw, std::string_view icon, std::string_view hover_text,
                         std::string_view label, std::uint32_t design, bool enabled, IconButtonMode mode, bool active);

// What `icon_button` paints, worked out apart from the toolkit (the colours of a state and the content block).
struct IconButtonLook {
  Color32 fill;
  Color32 outline;
  Color32 content;
};
IconButtonLook icon_button_look(const Palette& p, std::uint32_t design, bool enabled, IconButtonMode mode, bool active,
                                bool hovered, bool pressed);
// The content block's width: 20 for an icon alone, 26 + label for both, the label alone without an icon.
float icon_button_block_width(bool has_icon, float label_width);

// The per-channel 8-bit blend of `a` toward `b` by `t`, rounded.
Color32 blend(Color32 a, Color32 b, float t);

// Text in a palette field's colour with its left edge at `pos.x` and its vertical centre at `pos.y`, described as
// a label.
void label_with_hint(std::string_view text, Slot colour, bool monospace, bool strong, ImVec2 pos, float size);

}  // namespace zorvane::theme
