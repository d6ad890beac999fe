#pragma once
// A client of the test's own on an X server, to see what injected input did: a window that takes the keyboard
// focus and records key, button and motion events, and the server's own view of the pointer and the keyboard.
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string_view>

namespace zorvane::test {

// One input event as the fixture's window received it.
struct InputEvent {
  std::uint8_t type = 0;    // XCB_KEY_PRESS, XCB_KEY_RELEASE, XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE, XCB_MOTION_NOTIFY
  std::uint8_t detail = 0;  // the X keycode or button
  std::int16_t root_x = 0;
  std::int16_t root_y = 0;
  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

struct PointerState {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t mask = 0;
  xcb_window_t child = XCB_WINDOW_NONE;
};

class X11InputFixture {
 public:
  X11InputFixture() {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_) != 0) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  X11InputFixture(const X11InputFixture&) = delete;
  X11InputFixture& operator=(const X11InputFixture&) = delete;
  ~X11InputFixture() { xcb_disconnect(c_); }

  bool ok() const { return screen_ != nullptr; }
  xcb_connection_t* connection() const { return c_; }
  xcb_window_t root() const { return screen_->root; }
  std::uint16_t width() const { return screen_->width_in_pixels; }
  std::uint16_t height() const { return screen_->height_in_pixels; }

  // An override-redirect window over the whole screen that records input and holds the keyboard focus.
  xcb_window_t listen_everywhere() {
    listener_ = xcb_generate_id(c_);
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                           XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                           XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, listener_, screen_->root, 0, 0, width(), height(), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                      values);
    xcb_map_window(c_, listener_);
    sync();
    focus(listener_);
    return listener_;
  }

  void focus(xcb_window_t w) {
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    sync();
  }

  void warp(std::int16_t x, std::int16_t y) {
    xcb_warp_pointer(c_, XCB_WINDOW_NONE, screen_->root, 0, 0, 0, 0, x, y);
    sync();
  }

  // Waits for every request sent so far to be carried out.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  // The next key, button or motion event, waiting up to `limit` (generous: the server may be slow under load).
  std::optional<InputEvent> next_event(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_))
        keep(e);
      if (!events_.empty()) {
        InputEvent out = events_.front();
        events_.pop_front();
        return out;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
  }

  // The next event that is not a motion.
  std::optional<InputEvent> next_key_or_button() {
    for (;;) {
      auto e = next_event();
      if (!e || e->type != XCB_MOTION_NOTIFY) return e;
    }
  }

  PointerState pointer() {
    PointerState out;
    if (auto* r = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, screen_->root), nullptr)) {
      out = PointerState{r->root_x, r->root_y, r->mask, r->child};
      std::free(r);
    }
    return out;
  }

  // Whether the server counts the X keycode as held down.
  bool key_down(std::uint8_t keycode) {
    bool down = false;
    if (auto* r = xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr)) {
      down = (r->keys[keycode / 8] & (1u << (keycode % 8))) != 0;
      std::free(r);
    }
    return down;
  }

 private:
  void keep(xcb_generic_event_t* e) {
    const std::uint8_t type = e->response_type & 0x7F;
    switch (type) {
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE: {
        auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
        events_.push_back(InputEvent{type, k->detail, k->root_x, k->root_y});
        break;
      }
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE: {
        auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
        events_.push_back(InputEvent{type, b->detail, b->root_x, b->root_y});
        break;
      }
      case XCB_MOTION_NOTIFY: {
        auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(e);
        events_.push_back(InputEvent{type, 0, m->root_x, m->root_y});
        break;
      }
      default:
        break;
    }
    std::free(e);
  }

  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t listener_ = XCB_WINDOW_NONE;
  std::deque<InputEvent> events_;
};

}  // namespace zorvane::test
