#pragma once
// The GUI context the application framework hands to the program every frame: the Dear ImGui context and what
// the framework keeps beside it (repaint requests, element memory, textures, accessibility output, viewport
// commands and state, this frame's key presses, screenshot requests).
#include <imgui.h>

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/ui/framework/a11y.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/framework/repaint.hpp"
#include "app/ui/framework/textures.hpp"

namespace zorvane::ui::framework {

enum class CursorGrab : std::uint8_t { None, Confined, Locked };
enum class ThemePreference : std::uint8_t { Dark, Light, System };

namespace viewport {
struct Close {};
struct CancelClose {};
struct Visible {
  bool visible = true;
};
struct Focus {};
struct Minimized {
  bool minimized = true;
};
struct Maximized {
  bool maximized = true;
};
struct Fullscreen {
  bool fullscreen = true;
};
struct Grab {
  CursorGrab grab = CursorGrab::None;
  // Remote control is capturing: the window also holds the keyboard (and, unless locked, the pointer) on X11.
  bool guest = false;
};
struct CursorVisible {
  bool visible = true;
};
struct OuterPosition {
  float x = 0;
  float y = 0;
};
// The inside of the window, in points.
struct InnerSize {
  float width = 0;
  float height = 0;
};
}  // namespace viewport

using ViewportCommand = std::variant<viewport::Close, viewport::CancelClose, viewport::Visible, viewport::Focus,
                                     viewport::Minimized, viewport::Maximized, viewport::Fullscreen, viewport::Grab,
                                     viewport::CursorVisible, viewport::OuterPosition, viewport::InnerSize>;
std::string viewport_command_text(const ViewportCommand& command);

// What the windowing layer says of the window at the start of the frame; none while unknown.
struct ViewportInfo {
  std::optional<bool> focused;
  std::optional<bool> fullscreen;
  std::optional<bool> minimized;
  std::optional<bool> maximized;
  bool visible = true;
  bool close_requested = false;
  ImVec2 inner_size_points;
  // The outer rectangle (frame included) in points: min x, min y, max x, max y.
  std::optional<ImVec4> outer_rect;
};

// One key pressed this frame, with its modifiers (SDL scancode, KMOD_* bits).
struct KeyPress {
  int scancode = 0;
  unsigned mods = 0;
  bool consumed = false;
};

// Builds the font atlas for a pixel density; the theme installs one.
class FontAtlasBuilder {
 public:
  virtual ~FontAtlasBuilder() = default;
  virtual bool needs_rebuild(float pixels_per_point) const = 0;
  virtual void build(ImFontAtlas& atlas, float pixels_per_point) = 0;
};

struct Context {
  // The context whose ImGui context is current (its io.UserData), or null.
  static Context* current();

  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Makes this context ImGui's current one.
  void make_current() const { ImGui::SetCurrentContext(imgui); }

  ImGuiContext* imgui = nullptr;
  RepaintHandle repaint;
  Memory memory;
  TextureManager textures;
  a11y::Output access;
  std::shared_ptr<FontAtlasBuilder> fonts;

  float display_scale = 1.0f;
  float zoom_factor = 1.0f;
  float pixels_per_point() const { return display_scale * zoom_factor; }

  ThemePreference theme_preference = ThemePreference::Dark;
  // The desktop's colour scheme when the system reports one.
  std::optional<bool> system_dark;
  bool dark_theme() const;

  ViewportInfo viewport;
  std::vector<ViewportCommand> viewport_commands;
  std::vector<KeyPress> key_presses;
  std::vector<std::any> screenshot_requests;
  // The paint callbacks this frame's draw lists point to; kept until the next frame begins.
  std::vector<std::unique_ptr<std::shared_ptr<renderer::PaintCallback>>> paint_callbacks;
  ImGuiMouseCursor cursor_icon = ImGuiMouseCursor_Arrow;
  // The pointer in points as the window system gave it (the toolkit floors its own copy); none outside.
  std::optional<ImVec2> pointer;
  std::uint64_t frame_nr = 0;

  void send_viewport_command(ViewportCommand command) { viewport_commands.push_back(std::move(command)); }
  // True (and consumed) when the key was pressed this frame with exactly these modifiers (Ctrl, Alt, Shift,
  // Super each compared as pressed or not on either side); `ignore_shift` leaves Shift unexamined.
  bool consume_key(int scancode, unsigned mods, bool ignore_shift = false);
  // Whether the key was pressed this frame and not consumed.
  bool key_pressed(int scancode) const;
};

}  // namespace zorvane::ui::framework
