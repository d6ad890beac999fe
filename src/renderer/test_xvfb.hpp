#pragma once
// Test support: plain Xlib windows for EGL window surfaces on an X server the test started (test::XvfbDesktop),
// and the server's own pixels of a window (xcb GetImage). Test code only. Include it after the renderer's headers:
// Xlib's macros (None, Status, Bool ...) would break them.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "renderer/instance.hpp"

namespace zorvane::renderer::testing {

// An Xlib connection to the server.
class XDisplay {
 public:
  explicit XDisplay(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (!display_) throw std::runtime_error("cannot open " + name);
  }
  ~XDisplay() { XCloseDisplay(display_); }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  ::Display* get() const { return display_; }

 private:
  ::Display* display_;
};

// A plain, mapped X11 window of the default visual.
class XlibWindow : public Window {
 public:
  XlibWindow(::Display* display, unsigned width, unsigned height) : display_(display) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, 0);
    XSelectInput(display_, window_, StructureNotifyMask);
    show();
  }
  ~XlibWindow() override {
    XDestroyWindow(display_, window_);
    XSync(display_, 0);
  }

  Extent inner_size() const override {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, window_, &a);
    return Extent{static_cast<std::uint32_t>(a.width), static_cast<std::uint32_t>(a.height)};
  }
  bool occluded() const override {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, window_, &a);
    return a.map_state != IsViewable;
  }
  std::expected<NativeWindow, std::string> native_window() const override { return NativeWindow{display_, window_}; }

  void show() {
    XMapWindow(display_, window_);
    wait_for(MapNotify);
  }
  void hide() {
    XUnmapWindow(display_, window_);
    wait_for(UnmapNotify);
  }
  void resize(unsigned width, unsigned height) {
    XResizeWindow(display_, window_, width, height);
    XSync(display_, 0);
  }

  // The server's pixels of the window as RGB bytes in rows from the top (xcb GetImage).
  std::vector<std::uint8_t> server_pixels() const {
    const Extent size = inner_size();
    xcb_connection_t* connection = XGetXCBConnection(display_);
    auto cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_drawable_t>(window_), 0, 0,
                                static_cast<std::uint16_t>(size.width), static_cast<std::uint16_t>(size.height), ~0u);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(xcb_get_image_reply(connection, cookie, nullptr),
                                                                       &std::free);
    if (!reply) throw std::runtime_error("GetImage failed");
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    const int length = xcb_get_image_data_length(reply.get());
    if (length < static_cast<int>(size.width * size.height * 4)) throw std::runtime_error("short GetImage reply");
    std::vector<std::uint8_t> rgb;
    rgb.reserve(std::size_t{size.width} * size.height * 3);
    // 24-bit depth in 32-bit little-endian pixels: blue, green, red, unused.
    for (std::size_t i = 0; i < std::size_t{size.width} * size.height; ++i) {
      rgb.push_back(data[i * 4 + 2]);
      rgb.push_back(data[i * 4 + 1]);
      rgb.push_back(data[i * 4 + 0]);
    }
    return rgb;
  }

 private:
  void wait_for(int type) {
    XSync(display_, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == type) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    throw std::runtime_error("the X server did not report the window's change");
  }

  ::Display* display_;
  ::Window window_ = 0;
};

}  // namespace zorvane::renderer::testing

#undef None
#undef Status
#undef Bool
#undef True
#undef False
#undef Success
#undef Always
