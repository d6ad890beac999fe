#pragma once
// The watched-stream view: one member's picture in a tile, fitted, zoomable and pannable, the click that takes
// remote input, the capture border and the status card; the geometry is worked out apart from the toolkit.
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/input/capture.hpp"
#include "app/session/shared_state.hpp"
#include "app/settings/settings.hpp"
#include "app/ui/framework/context.hpp"
#include "app/ui/preview/zoom_state.hpp"
#include "app/ui/room/actions.hpp"

namespace zorvane::ui {
class App;
}

namespace zorvane::ui::preview {

struct ViewGeometry {
  ImVec2 fitted;
  ImVec2 shown;
  ImRect picture;
  // The part of the picture inside the tile, in window points and as texture fractions.
  ImRect video;
  ImRect texture;
};

// Keeps the centre where the picture still covers the tile; a picture inside the tile stays centred.
void clamp_centre(ZoomState& z, ImVec2 tile, ImVec2 shown);
// The fit of a width × height picture (each at least 1) in the tile, the zoom applied and the centre clamped.
ViewGeometry view_geometry(const ImRect& tile, std::uint32_t width, std::uint32_t height, ZoomState& z);
// Zooms by `factor` keeping the picture point under `pointer` in place.
void apply_zoom(ZoomState& z, const ImRect& tile, ImVec2 fitted, float factor, ImVec2 pointer);
// Pans by a pointer motion in window points.
void apply_pan(ZoomState& z, const ImRect& tile, ImVec2 shown, ImVec2 motion);

// Whether the host's cursor is drawn under the setting: `Auto` needs its picture and the pointer inside the
// shared area; `Always` skips only a pointer shown elsewhere; `Hidden` never.
bool host_cursor_gate(settings::HostCursor setting, bool has_image, bool inside, bool visible);
// Where a host position (0..65535 over the shared area) lies on screen.
ImVec2 host_cursor_point(const ViewGeometry& g, std::uint16_t x, std::uint16_t y);
// Draws the host's cursor over the picture: at the viewer's pointer in a local-pointer capture, else at the
// host's position; its picture, or the arrow.
void host_cursor(App& app, framework::Context& ctx, const session::MemberView& view, const ViewGeometry& g,
                 bool captured);

// The hints pill's chip while captured: label, colour, and which hint (0 paused, 1 relative, 2 absolute).
struct HintChip {
  std::string_view label;
  std::uint32_t colour = 0;
  std::uint8_t hint = 0;
  bool operator==(const HintChip&) const = default;
};
HintChip hint_chip(const input::capture::InputCapture& capture);
std::string hint_text(std::uint8_t hint);
// Shown while paused, while the control menu is open and for 5 s after the capture started or resumed.
void capture_hints(App& app, framework::Context& ctx, const ImRect& tile, std::uint64_t member);

// The status card's message for a stream that is not playing.
std::optional<std::string> status_message(const session::PlaybackState& state);

}  // namespace zorvane::ui::preview

namespace zorvane::ui {

// Draws one watched member's tile and reports at most one room action for the caller to dispatch.
std::optional<room::RoomAction> preview_window_ui(App& app, framework::Context& ctx, const ImRect& tile,
                                                  const session::MemberView& view, std::string_view name, bool primary);

}  // namespace zorvane::ui
