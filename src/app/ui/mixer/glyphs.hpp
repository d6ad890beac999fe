#pragma once
// The mixer's seven glyphs: square RGBA pictures drawn by the program itself, their colours part of the picture.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace zorvane::ui::mixer {

// The names, in the order of the table they come from.
inline constexpr std::string_view kGlyphNames[] = {"check",      "close",      "volume_up",  "volume_off",
                                                   "headphones", "graphic_eq", "instant_mix"};

// The glyph's edge in pixels; 0 for an unknown name.
std::uint32_t glyph_edge(std::string_view name);
// Its straight-alpha RGBA pixels, edge × edge; empty for an unknown name.
std::span<const std::uint8_t> glyph_pixels(std::string_view name);
// Its main colour, 0xRRGGBB.
std::uint32_t glyph_colour(std::string_view name);

// Paints the glyph stretched over `rect`, untinted, from a texture uploaded once per name; an unknown name draws
// nothing.
void paint_glyph(std::string_view name, const ImRect& rect);

}  // namespace zorvane::ui::mixer
