#pragma once
// What the EGL instance, its adapter and its window surfaces share inside the renderer.
#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "renderer/gl.hpp"
#include "renderer/instance.hpp"

namespace zorvane::renderer::detail {

// An initialised EGL display, terminated with its last hold. EGL keeps one display per native display, so
// instances on the same one share the hold; without termination a later native display at the same address
// (a closed and reopened X connection) would get the old display and its dead connection back.
struct DisplayHold {
  explicit DisplayHold(EGLDisplay d) : display(d) {}
  ~DisplayHold();
  DisplayHold(const DisplayHold&) = delete;
  DisplayHold& operator=(const DisplayHold&) = delete;
  EGLDisplay display;
};

// The hold on an initialised `display`, shared while any is alive.
std::shared_ptr<DisplayHold> hold_display(EGLDisplay display);

struct AdapterState {
  std::shared_ptr<DisplayHold> hold;
  EGLDisplay display = EGL_NO_DISPLAY;
  std::shared_ptr<const gl::Context> context;
  std::vector<std::string> extensions;
};

struct InstanceState {
  InstanceDescriptor descriptor;
  std::shared_ptr<DisplayHold> hold;
  EGLDisplay display = EGL_NO_DISPLAY;
  bool tried = false;
  // Why EGL cannot be used, once tried.
  std::string failure;
  // The display's one adapter, made at the first enumeration.
  std::optional<Adapter> adapter;
};

// An EGL window surface for `native` on `display`, drawn with the adapter's context.
std::expected<std::unique_ptr<Surface>, std::string> make_egl_window_surface(std::shared_ptr<DisplayHold> hold,
                                                                             Window& window, NativeWindow native);

// The visual id of an X11 window, or none when the window does not exist.
std::optional<unsigned long> x11_window_visual(void* x11_display, unsigned long x11_window);

// The name of an EGL error code ("EGL_BAD_SURFACE" ...).
std::string egl_error_name(EGLint error);

}  // namespace zorvane::renderer::detail
