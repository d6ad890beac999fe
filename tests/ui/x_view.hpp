#pragma once
// The window tests' own connection to the X server, beside the program's: what the server and a window manager
// see of the program's window.
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "renderer/capture.hpp"

namespace zorvane::ui {

// The test's own X connection: the program's window found by its class, map states, a close asked for as a window
// manager would, the screen's pixels, the pointer's image, the clipboard.
class XView {
 public:
  XView() : c_(xcb_connect(nullptr, nullptr)) { screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data; }
  ~XView() { xcb_disconnect(c_); }
  XView(const XView&) = delete;
  XView& operator=(const XView&) = delete;

  xcb_atom_t atom(std::string_view name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
                                    nullptr);
    xcb_atom_t a = XCB_ATOM_NONE;
    if (r != nullptr) a = r->atom;
    std::free(r);
    return a;
  }

  // A managed window whose WM_CLASS names `klass`.
  std::optional<xcb_window_t> find(std::string_view klass) {
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    auto* list = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, screen->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024), nullptr);
    std::optional<xcb_window_t> out;
    if (list != nullptr) {
      auto* ids = static_cast<xcb_window_t*>(xcb_get_property_value(list));
      for (int i = 0; i < xcb_get_property_value_length(list) / 4 && !out; ++i) {
        auto* cls = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, ids[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
        if (cls != nullptr) {
          std::string value(static_cast<const char*>(xcb_get_property_value(cls)),
                            static_cast<std::size_t>(xcb_get_property_value_length(cls)));
          if (value.find(klass) != std::string::npos) out = ids[i];
          std::free(cls);
        }
      }
      std::free(list);
    }
    return out;
  }
  // The width and height of the window's first _NET_WM_ICON image; none without one.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> icon_size(xcb_window_t w) {
    auto* r =
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 0, 2), nullptr);
    std::optional<std::pair<std::uint32_t, std::uint32_t>> out;
    if (r != nullptr && xcb_get_property_value_length(r) >= 8) {
      const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
      out = std::pair{v[0], v[1]};
    }
    std::free(r);
    return out;
  }
  bool viewable(xcb_window_t w) {
    auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
    const bool out = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return out;
  }

  // As the window manager's close button does.
  void request_close(xcb_window_t w) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
  }

  // The whole screen, RGBA rows from the top.
  renderer::capture::CapturedImage screen() {
    renderer::capture::CapturedImage image;
    image.width = screen_->width_in_pixels;
    image.height = screen_->height_in_pixels;
    auto* r = xcb_get_image_reply(
        c_,
        xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0, static_cast<std::uint16_t>(image.width),
                      static_cast<std::uint16_t>(image.height), ~0U),
        nullptr);
    if (r == nullptr) return image;
    const auto* data = xcb_get_image_data(r);
    image.rgba.resize(std::size_t{image.width} * image.height * 4);
    for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i) {
      image.rgba[i * 4 + 0] = data[i * 4 + 2];
      image.rgba[i * 4 + 1] = data[i * 4 + 1];
      image.rgba[i * 4 + 2] = data[i * 4 + 0];
      image.rgba[i * 4 + 3] = 255;
    }
    std::free(r);
    return image;
  }

  // Pixels of the pointer's current image that are not fully transparent (XFIXES, which the caller links).
  std::size_t opaque_cursor_pixels() {
    if (!xfixes_) {
      std::free(xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 4, 0), nullptr));
      xfixes_ = true;
    }
    auto* r = xcb_xfixes_get_cursor_image_reply(c_, xcb_xfixes_get_cursor_image(c_), nullptr);
    if (r == nullptr) return 0;
    const auto* pixels = xcb_xfixes_get_cursor_image_cursor_image(r);
    std::size_t n = 0;
    for (int i = 0; i < r->width * r->height; ++i)
      n += (pixels[i] >> 24) != 0 ? 1 : 0;
    std::free(r);
    return n;
  }

  // The CLIPBOARD selection as UTF-8 text, asked for as another program would; none when nobody answers in
  // `limit`. The owner answers from its own event loop, so the caller keeps it running meanwhile.
  std::optional<std::string> clipboard(std::chrono::seconds limit = std::chrono::seconds(20)) {
    const xcb_window_t w = xcb_generate_id(c_);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_EVENT_MASK, &mask);
    const auto utf8 = atom("UTF8_STRING");
    const auto into = atom("ZORVANE_TEST_CLIP");
    xcb_convert_selection(c_, w, atom("CLIPBOARD"), utf8, into, XCB_CURRENT_TIME);
    xcb_flush(c_);
    std::optional<std::string> out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!out && std::chrono::steady_clock::now() < deadline) {
      xcb_generic_event_t* e = xcb_poll_for_event(c_);
      if (e == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if ((e->response_type & 0x7F) == XCB_SELECTION_NOTIFY) {
        const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
        if (n->property != XCB_ATOM_NONE) {
          auto* p = xcb_get_property_reply(c_, xcb_get_property(c_, 1, w, into, XCB_GET_PROPERTY_TYPE_ANY, 0, 65536),
                                           nullptr);
          if (p != nullptr) {
            out = std::string(static_cast<const char*>(xcb_get_property_value(p)),
                              static_cast<std::size_t>(xcb_get_property_value_length(p)));
            std::free(p);
          }
        } else {
          out = std::string();
        }
      }
      std::free(e);
    }
    xcb_destroy_window(c_, w);
    xcb_flush(c_);
    return out;
  }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* screen_ = nullptr;
  bool xfixes_ = false;
};

}  // namespace zorvane::ui
