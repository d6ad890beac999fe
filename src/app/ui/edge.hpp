#pragma once
// How far an auto-hiding floating panel (the transmission dock at the bottom, the member list at the left) is
// revealed, and the small handle at the window's edge that marks where a hidden panel is.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "app/ui/framework/context.hpp"
#include "app/ui/theme/palette.hpp"

namespace zorvane::ui {

struct EdgeRevealState {
  // Input-clock seconds; negative infinity hides the panel at once.
  double last_active = 0;
  // The panel as last drawn (points); cleared by its owner when it is fully hidden.
  std::optional<ImRect> panel;
};

namespace edge {

inline constexpr float kZone = 28;
inline constexpr float kMargin = 8;
inline constexpr double kLinger = 0.5;
inline constexpr float kFade = 0.22f;

// The reveal amount this frame, 0 hidden to 1 shown, animated under `id`.
float reveal(EdgeRevealState& state, framework::Context& ctx, ImGuiID id, bool left, bool auto_hide, bool keep_shown);

// The handle's rectangle in a window rectangle.
ImRect handle_rect(const ImRect& window, bool left);
// The handle's colour at a reveal amount (premultiplied; the toolkit gets its straight form).
struct HandleColor {
  std::uint8_t r, g, b, a;
};
HandleColor handle_color(bool alert, float reveal);

// Paints the handle on the "edge-handles" foreground area.
void paint_handle(framework::Context& ctx, bool left, bool alert, float reveal);

}  // namespace edge
}  // namespace zorvane::ui
