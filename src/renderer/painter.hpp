#pragma once
// The painter ties the renderer to the program's windows: the instance, the render state, one surface per
// viewport (with its depth and multisample buffers), the frame drawn into it and the screenshots read back.
#include <any>
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "renderer/capture.hpp"
#include "renderer/instance.hpp"
#include "renderer/renderer.hpp"
#include "renderer/setup.hpp"

namespace zorvane::renderer {

// The depth-stencil format for the depth and stencil bits a window asks for; none for pairs without one.
std::optional<TextureFormat> depth_stencil_format(std::uint8_t depth_bits, std::uint8_t stencil_bits);

// One screenshot of a viewport for one capture request; requests of one frame share the image.
struct ScreenshotEvent {
  ViewportId viewport = 0;
  std::any user_data;
  std::shared_ptr<const capture::CapturedImage> image;
};

struct WindowSurface {
  // None while a failed re-creation waits for its retry.
  std::unique_ptr<Surface> surface;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Auto;
  bool resizing = false;
  bool needs_reconfigure = false;
  bool needs_recreate = false;
  // When re-creating the surface last failed.
  std::optional<std::chrono::steady_clock::time_point> recreate_failed_at;
};

class Painter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Makes the instance from the configuration's set-up; the render state waits for the first window.
  Painter(RequestRepaint repaint, setup::GpuConfiguration configuration, RendererConfig renderer_config,
          bool transparent_back_buffer, Clock clock = {});
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  // Attaches the viewport's window (once; later calls for it do nothing), making the render state with the
  // first one. No window detaches every viewport.
  std::expected<void, setup::GpuSetupError> set_window(ViewportId viewport, Window* window);
  // The viewport's new inner size in physical pixels, both non-zero.
  void window_resized(ViewportId viewport, std::uint32_t width, std::uint32_t height);
  void on_window_resize_state_change(ViewportId viewport, bool resizing);
  // Draws one frame into the viewport's surface and presents it; returns the seconds spent waiting in
  // acquisition, submission and presentation. Texture changes are taken out of `textures` as they are applied
  // (the sets before drawing, the frees after submitting); a frame that is not drawn leaves the rest for the
  // next one. `capture_data` holds the frame's screenshot requests.
  float paint_frame(ViewportId viewport, float pixels_per_point, std::array<float, 4> clear_color,
                    std::span<const ClippedPrimitive> primitives, TexturesDelta& textures,
                    std::vector<std::any> capture_data, Window& window);
  // Drops the surfaces of every viewport not in `viewports`.
  void retain_viewports(const std::set<ViewportId>& viewports);
  std::optional<std::uint32_t> max_texture_dimension() const;
  // A copy sharing every GPU object, once the first window made it.
  std::optional<setup::RenderState> render_state() const { return render_state_; }
  // Changes vertical sync or frame latency: every surface is configured again before its next frame.
  void set_presentation(PresentMode present_mode, std::optional<std::uint32_t> desired_maximum_frame_latency);
  // Appends one event per finished screenshot request; never blocks.
  void collect_screenshots(std::vector<ScreenshotEvent>& events);

  const WindowSurface* surface_entry(ViewportId viewport) const;
  // Made by the first frame with screenshot requests.
  const capture::ScreenCapture* screen_capture() const { return capture_ ? &*capture_ : nullptr; }
  const Instance& instance() const { return instance_; }

 private:
  void install_surface(std::unique_ptr<Surface> surface, ViewportId viewport, std::uint32_t width, std::uint32_t height,
                       bool resizing);
  void apply_surface_configuration(WindowSurface& entry);
  void resize_surface_targets(ViewportId viewport, std::uint32_t width, std::uint32_t height);
  // Re-creates a lost surface; false when the frame cannot be drawn now.
  bool recreate_surface(ViewportId viewport, Window& window);

  RequestRepaint repaint_;
  setup::GpuConfiguration configuration_;
  RendererConfig renderer_config_;
  bool transparent_back_buffer_;
  Clock clock_;
  Instance instance_;
  std::optional<setup::RenderState> render_state_;
  capture::CaptureChannel captures_;
  std::optional<capture::ScreenCapture> capture_;
  std::map<ViewportId, FrameAttachments> attachments_;
  std::map<ViewportId, WindowSurface> surfaces_;
};

}  // namespace zorvane::renderer
