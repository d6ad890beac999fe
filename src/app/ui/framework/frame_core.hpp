#pragma once
// One GUI frame without the painting: fonts for the pixel density, the display size, the frame's events through
// the raw-input hook into the toolkit, then the application's slots between NewFrame and Render.
#include <SDL2/SDL_events.h>

#include <vector>

#include "app/ui/framework/context.hpp"
#include "app/ui/framework/platform.hpp"
#include "renderer/gpu.hpp"

namespace zorvane::ui::framework {

class AppInterface;

class FrameCore {
 public:
  // Runs the frame; true when input is left for the next one (a repaint has been requested for it).
  bool run(Context& ctx, AppInterface& app, std::vector<SDL_Event>& events, renderer::Extent size_px, float dt);
  InputFeed& input() { return input_; }

 private:
  void update_fonts(Context& ctx);
  InputFeed input_;
  float built_ppp_ = 0;
};

// A window without a screen: the GUI context and the application stepped by hand, for tests of screens and of
// the frame loop. Events are SDL events the test makes.
class HeadlessWindow {
 public:
  HeadlessWindow(renderer::Extent size_px, std::unique_ptr<AppInterface> (*)(Context&) = nullptr);
  ~HeadlessWindow();
  Context& context() { return ctx_; }
  void set_app(std::unique_ptr<AppInterface> app);
  AppInterface& app() { return *app_; }
  void set_size(renderer::Extent size_px) { size_ = size_px; }
  void push(const SDL_Event& e) { events_.push_back(e); }
  // One frame of `dt` seconds; true when queued input waits for another.
  bool frame(float dt = 1.0f / 60);
  // Frames until the queued input is used up (at most `limit`).
  void frames_until_idle(int limit = 64);
  // The last frame's draw data.
  ImDrawData* draw_data() const;

  // Input helpers: pointer to a point, press and release of the primary button there, typed text, a key.
  void move_to(ImVec2 points);
  void click(ImVec2 points);
  void type(std::string_view text);
  void key(int scancode, unsigned mods = 0);

 private:
  Context ctx_;
  std::unique_ptr<AppInterface> app_;
  FrameCore core_;
  std::vector<SDL_Event> events_;
  renderer::Extent size_;
};

}  // namespace zorvane::ui::framework
