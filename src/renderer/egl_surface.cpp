// The EGL window surface of an X11 window.
#include <fmt/format.h>

#include <deque>

#include "renderer/egl_internal.hpp"
#include "renderer/log.hpp"

namespace zorvane::renderer::detail {
namespace {

struct ConfigChoice {
  EGLConfig config = nullptr;
  int penalty = 0;
};

// An 8-bit RGBA window config on the window's own visual (Mesa lets a 24-bit visual carry an alpha channel).
std::optional<EGLConfig> choose_config(EGLDisplay display, std::optional<unsigned long> visual) {
  const EGLint wanted[] = {EGL_SURFACE_TYPE,
                           EGL_WINDOW_BIT,
                           EGL_RENDERABLE_TYPE,
                           EGL_OPENGL_ES3_BIT,
                           EGL_RED_SIZE,
                           8,
                           EGL_GREEN_SIZE,
                           8,
                           EGL_BLUE_SIZE,
                           8,
                           EGL_NONE};
  EGLint count = 0;
  if (eglChooseConfig(display, wanted, nullptr, 0, &count) != EGL_TRUE || count <= 0) return std::nullopt;
  std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
  eglChooseConfig(display, wanted, configs.data(), count, &count);
  std::optional<ConfigChoice> best;
  for (EGLConfig c : configs) {
    EGLint r = 0, g = 0, b = 0, a = 0, depth = 0, stencil = 0, samples = 0, id = 0;
    eglGetConfigAttrib(display, c, EGL_RED_SIZE, &r);
    eglGetConfigAttrib(display, c, EGL_GREEN_SIZE, &g);
    eglGetConfigAttrib(display, c, EGL_BLUE_SIZE, &b);
    eglGetConfigAttrib(display, c, EGL_ALPHA_SIZE, &a);
    eglGetConfigAttrib(display, c, EGL_DEPTH_SIZE, &depth);
    eglGetConfigAttrib(display, c, EGL_STENCIL_SIZE, &stencil);
    eglGetConfigAttrib(display, c, EGL_SAMPLES, &samples);
    eglGetConfigAttrib(display, c, EGL_NATIVE_VISUAL_ID, &id);
    if (r != 8 || g != 8 || b != 8 || (a != 8 && a != 0)) continue;
    int penalty = 0;
    if (visual && static_cast<unsigned long>(id) != *visual) penalty += 1000;
    if (a != 8) penalty += 100;
    penalty += (depth + stencil) + samples * 10;
    if (!best || penalty < best->penalty) best = ConfigChoice{c, penalty};
  }
  if (!best) return std::nullopt;
  return best->config;
}

bool is_loss(EGLint error) {
  return error == EGL_BAD_SURFACE || error == EGL_BAD_NATIVE_WINDOW || error == EGL_CONTEXT_LOST;
}

class EglWindowSurface final : public Surface {
 public:
  EglWindowSurface(std::shared_ptr<DisplayHold> hold, EGLSurface surface, Window& window)
      : hold_(std::move(hold)), display_(hold_->display), surface_(surface), window_(&window) {}

  ~EglWindowSurface() override {
    if (context_) {
      context_->make_current();
      for (GLsync fence : in_flight_)
        glDeleteSync(fence);
    }
    if (eglGetCurrentSurface(EGL_DRAW) == surface_ || eglGetCurrentSurface(EGL_READ) == surface_) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, eglGetCurrentContext());
    }
    eglDestroySurface(display_, surface_);
  }

  bool supported_by(const Adapter& adapter) const override {
    return adapter.state() && adapter.state()->display == display_;
  }

  SurfaceCapabilities capabilities(const Adapter& adapter) const override {
    if (!supported_by(adapter)) return {};
    return SurfaceCapabilities{
        {TextureFormat::Rgba8Unorm}, {PresentMode::AutoVsync, PresentMode::AutoNoVsync}, {CompositeAlphaMode::Opaque}};
  }

  void configure(Device& device, const SurfaceConfiguration& configuration) override {
    context_ = device.context();
    configuration_ = configuration;
    if (!make_current()) return;
    eglSwapInterval(display_, configuration.present_mode == PresentMode::AutoNoVsync ? 0 : 1);
  }

  std::expected<SurfaceTexture, SurfaceError> acquire() override {
    if (!configuration_ || !context_) return std::unexpected(SurfaceError::Validation);
    if (window_->occluded()) return std::unexpected(SurfaceError::Occluded);
    const Extent size{configuration_->width, configuration_->height};
    if (window_->inner_size() != size) return std::unexpected(SurfaceError::Outdated);
    if (lost_) return std::unexpected(SurfaceError::Lost);
    context_->make_current();
    // Frame latency: the previous frames beyond the allowed number must be finished before drawing another.
    const std::size_t latency = std::max<std::uint32_t>(configuration_->desired_maximum_frame_latency, 1);
    while (in_flight_.size() >= latency) {
      const GLenum status = glClientWaitSync(in_flight_.front(), GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000);
      if (status == GL_TIMEOUT_EXPIRED) return std::unexpected(SurfaceError::Timeout);
      glDeleteSync(in_flight_.front());
      in_flight_.pop_front();
    }
    if (!make_current()) return std::unexpected(lost_ ? SurfaceError::Lost : SurfaceError::Other);
    return SurfaceTexture{RenderTarget{0, size, configuration_->format}, false};
  }

  void present() override {
    if (eglSwapBuffers(display_, surface_) != EGL_TRUE) {
      const EGLint error = eglGetError();
      if (is_loss(error)) lost_ = true;
      logger(kLogPainter)->debug("eglSwapBuffers: {}", egl_error_name(error));
    }
    in_flight_.push_back(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
  }

 private:
  bool make_current() {
    if (eglMakeCurrent(display_, surface_, surface_, context_->egl_context()) == EGL_TRUE) return true;
    const EGLint error = eglGetError();
    if (is_loss(error)) lost_ = true;
    logger(kLogPainter)->debug("eglMakeCurrent on a window surface: {}", egl_error_name(error));
    return false;
  }

  std::shared_ptr<DisplayHold> hold_;
  EGLDisplay display_;
  EGLSurface surface_;
  Window* window_;
  std::shared_ptr<const gl::Context> context_;
  std::optional<SurfaceConfiguration> configuration_;
  std::deque<GLsync> in_flight_;
  bool lost_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Surface>, std::string> make_egl_window_surface(std::shared_ptr<DisplayHold> hold,
                                                                             Window& window, NativeWindow native) {
  EGLDisplay display = hold->display;
  auto config = choose_config(display, x11_window_visual(native.x11_display, native.x11_window));
  if (!config) return std::unexpected(std::string("EGL offers no 8-bit RGBA window configuration"));
  unsigned long xid = native.x11_window;
  EGLSurface surface = eglCreatePlatformWindowSurface(display, *config, &xid, nullptr);
  if (surface == EGL_NO_SURFACE) {
    return std::unexpected(fmt::format("eglCreatePlatformWindowSurface: {}", egl_error_name(eglGetError())));
  }
  return std::make_unique<EglWindowSurface>(std::move(hold), surface, window);
}

}  // namespace zorvane::renderer::detail
