#pragma once
// The pointer shapes the window system lacks: SDL has no help cursor, so the program draws its own image.
#include <imgui.h>

#include <cstdint>
#include <vector>

namespace zorvane::ui::framework {

// Asked for with `ImGui::SetMouseCursor`; past the toolkit's own shapes, which it never draws itself.
inline constexpr ImGuiMouseCursor kHelpCursor = ImGuiMouseCursor_COUNT;

struct CursorImage {
  int width = 0;
  int height = 0;
  int hot_x = 0;
  int hot_y = 0;
  // Straight-alpha RGBA8, rows top to bottom.
  std::vector<std::uint8_t> rgba;
};

// A white arrow with a question mark, outlined in black, pointing at its top-left pixel.
CursorImage help_cursor_image();

}  // namespace zorvane::ui::framework
