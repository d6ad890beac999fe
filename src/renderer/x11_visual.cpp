// Xlib stays in this file: its macros (None, Status, Window ...) clash with the renderer's names.
#include <X11/Xlib.h>

#include <optional>

namespace zorvane::renderer::detail {

std::optional<unsigned long> x11_window_visual(void* x11_display, unsigned long x11_window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(static_cast<Display*>(x11_display), x11_window, &attributes) == 0) return std::nullopt;
  if (attributes.visual == nullptr) return std::nullopt;
  return XVisualIDFromVisual(attributes.visual);
}

}  // namespace zorvane::renderer::detail
