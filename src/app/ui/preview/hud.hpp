#pragma once
// The watched-stream heads-up display: the controls drawn over a member's tile while the viewer points at it or
// works with it — the identity card, the control hint, the bottom bar with sound, zoom, clip, full screen and
// stop, and the view's keyboard shortcuts. Never over a tile whose input is captured.
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/input/capture.hpp"
#include "app/session/shared_state.hpp"
#include "app/ui/describe.hpp"
#include "app/ui/framework/context.hpp"
#include "app/ui/preview/zoom_state.hpp"
#include "app/ui/room/actions.hpp"
#include "app/ui/stats/health.hpp"

namespace zorvane::ui {
class App;
}

namespace zorvane::ui::preview {

// The display's icons ("pip", "stats", "close", "hide", "clip", "volume", "signal", "expand", "compress"), white,
// each uploaded once; any other name paints nothing.
bool is_hud_icon(std::string_view name);
void icon(ImDrawList* list, std::string_view name, const ImRect& rect);
// A display button: hover or focus fill, focus ring, the icon and an optional label.
Response hud_button(const ImRect& rect, std::string_view icon_name, std::string_view hover, std::string_view label);
// The arrow drawn for a host cursor without a picture, its tip at (x, y), at scale max(k, 0.5).
void default_cursor(ImDrawList* list, float x, float y, float k);
std::vector<ImVec2> default_cursor_points(float x, float y, float k);
// Points of half an ellipse in 16 steps, from index `first` to `last`.
std::vector<ImVec2> eye_arc(ImVec2 centre, float rx, float ry, float sign, int first, int last);

// The notice that the picture is decoded on the CPU, as a pill above the tile's bottom (higher still over the
// control hint); a click opens the diagnostics sheet on the member. `alpha` scales its colours.
void software_pill(App& app, std::string_view text, const ImRect& tile, std::uint64_t member, bool fullscreen,
                   bool above_hint, float alpha);
// The title cut by whole code points until it fits `space`, ending in "…"; one character is always kept.
std::string fit_title(ImFont* font, float size, std::string_view title, float space);
// " · HDR10" for PQ, " · HLG" for HLG (the received transfer first when it is one of them), else empty.
std::string_view hdr_tag(const session::MemberView& view);
// The health chip's figures outside full screen: "{}p{:.0} · {}{}" while shown, "{}p" while fading, "—" without a
// picture height.
std::string chip_figures(const session::MemberView& view, bool shown);
// The health chip's figures in full screen: the capture-to-screen latency "vídeo {:.0} ms", else the media round
// trip "rede {:.0} ms", else "—".
std::string fullscreen_chip_figures(const stats::StreamHealth& health);
// The link grade the display colours by: 0 unless playing with reception statistics.
std::uint8_t hud_grade(const session::MemberView& view);
// The zoom steps of the keys and buttons: ×1.25, ×0.8, and back to 1 at the centre.
void zoom_by(ZoomState& z, float factor);
void zoom_reset(ZoomState& z);

// F, M, plus or equals, minus and 0 over a tile that is not captured.
void view_shortcuts(framework::Context& ctx, const session::MemberView& view, ZoomState& z,
                    std::optional<room::RoomAction>& action);

// One entry of the tile's context menu, worked out apart from the toolkit.
struct ContextEntry {
  enum class Kind : std::uint8_t { Item, Separator, Label, Choice };
  Kind kind = Kind::Item;
  std::string text;
  bool selected = false;
  // What an item or a choice does; a pointer-mode choice is stored by the menu itself.
  std::optional<room::RoomAction> action;
  bool operator==(const ContextEntry&) const = default;
};
std::vector<ContextEntry> context_entries(const session::MemberView& view, bool primary,
                                          input::capture::PointerMode mode);
// The tile's right-click menu; a pointer-mode choice is stored at once, the others go into `action`.
void context_menu(App& app, const session::MemberView& view, bool primary, std::optional<room::RoomAction>& action);

// What the view worked out for the tile this frame.
struct HudFrame {
  ImRect tile;
  bool captured = false;
  bool hovered = false;
  bool focused = false;
  bool dragging = false;
  bool context_open = false;
  bool primary = false;
};

// Draws the display for the member's tile; may set `action` and change `z`.
void hud(App& app, framework::Context& ctx, const session::MemberView& view, std::string_view name,
         const HudFrame& frame, ZoomState& z, std::optional<room::RoomAction>& action);

}  // namespace zorvane::ui::preview
