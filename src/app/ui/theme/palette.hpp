#pragma once
// The theme's colours: 30 colour words in a dark and a light variant, and the design colours (0xRRGGBB) the
// screens are written with, each resolving to one of them.
#include <imgui.h>

#include <cstdint>

namespace zorvane::theme {

// sRGB, straight alpha, as the toolkit's 32-bit colours (IM_COL32).
struct Color32 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  static constexpr Color32 rgb(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 255};
  }
  ImU32 packed() const { return IM_COL32(r, g, b, a); }
  ImVec4 vec4() const { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }
  std::uint32_t hex() const { return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | b; }
  bool operator==(const Color32&) const = default;
};

struct Palette {
  Color32 background, surface, surface_raised, surface_hover, accent_tint, inset, border, border_strong, accent, text,
      text_muted, text_faint, on_accent, accent_text, accent_alt, primary, accent_hover, accent_pressed, primary_tint,
      danger, danger_tint, danger_border, danger_text, success, success_tint, success_text, warning, error, danger_alt,
      shade;

  static const Palette DARK;
  static const Palette LIGHT;

  // The variant of the current GUI context's effective theme.
  static Palette current();
  static Palette for_dark(bool dark) { return dark ? DARK : LIGHT; }
  // The colour word of a design colour: its slot's, or the opaque colour of its low 24 bits.
  Color32 resolve(std::uint32_t design) const;
  // As `resolve`, except that 0xADC6FF (a fill colour elsewhere) gives `accent_text` for text.
  Color32 text_color(std::uint32_t design) const;
};
static_assert(sizeof(Palette) == 120);

// `Palette::current().resolve(design)`.
Color32 color(std::uint32_t design);

}  // namespace zorvane::theme
