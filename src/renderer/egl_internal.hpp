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

struct AdapterState {
  EGLDisplay display = EGL_NO_DISPLAY;
  std::shared_ptr<const gl::Context> context;
  std::vector<std::string> extensions;
};

struct InstanceState {
  InstanceDescriptor descriptor;
  EGLDisplay display = EGL_NO_DISPLAY;
  bool tried = false;
  // Why EGL cannot be used, once tried.
  std::string failure;
  // The display's one adapter, made at the first enumeration.
  std::optional<Adapter> adapter;
};

// An EGL window surface for `native` on `display`, drawn with the adapter's context.
std::expected<std::unique_ptr<Surface>, std::string> make_egl_window_surface(EGLDisplay display, Window& window,
                                                                             NativeWindow native);

// The visual id of an X11 window, or none when the window does not exist.
std::optional<unsigned long> x11_window_visual(void* x11_display, unsigned long x11_window);

// The name of an EGL error code ("EGL_BAD_SURFACE" ...).
std::string egl_error_name(EGLint error);

}  // namespace zorvane::renderer::detail
