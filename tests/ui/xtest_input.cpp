#include "tests/ui/xtest_input.hpp"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace zorvane::ui {

Xtest::Xtest() : dpy_(XOpenDisplay(nullptr)) {
  if (dpy_ != nullptr) c_ = XGetXCBConnection(dpy_);
}

Xtest::~Xtest() {
  if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

void Xtest::click(int x, int y, std::uint8_t button) {
  fake(XCB_MOTION_NOTIFY, 0, x, y);
  fake(XCB_BUTTON_PRESS, button, x, y);
  fake(XCB_BUTTON_RELEASE, button, x, y);
}

void Xtest::move(int x, int y) {
  fake(XCB_MOTION_NOTIFY, 0, x, y);
}

void Xtest::type(std::string_view text) {
  for (char ch : text) {
    const bool upper = ch >= 'A' && ch <= 'Z';
    const char name[2] = {static_cast<char>(upper ? ch - 'A' + 'a' : ch), 0};
    const auto code = static_cast<std::uint8_t>(XKeysymToKeycode(dpy_, XStringToKeysym(name)));
    const auto shift = static_cast<std::uint8_t>(XKeysymToKeycode(dpy_, XK_Shift_L));
    if (upper) fake(XCB_KEY_PRESS, shift, 0, 0);
    fake(XCB_KEY_PRESS, code, 0, 0);
    fake(XCB_KEY_RELEASE, code, 0, 0);
    if (upper) fake(XCB_KEY_RELEASE, shift, 0, 0);
  }
}

void Xtest::chord(std::initializer_list<unsigned long> keysyms) {
  std::vector<std::uint8_t> codes;
  for (const auto sym : keysyms)
    codes.push_back(static_cast<std::uint8_t>(XKeysymToKeycode(dpy_, sym)));
  for (const auto code : codes)
    fake(XCB_KEY_PRESS, code, 0, 0);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it)
    fake(XCB_KEY_RELEASE, *it, 0, 0);
}

std::pair<int, int> Xtest::origin(xcb_window_t w) {
  auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  auto* r = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, screen->root, 0, 0), nullptr);
  std::pair<int, int> out{0, 0};
  if (r != nullptr) out = {r->dst_x, r->dst_y};
  std::free(r);
  return out;
}

void Xtest::fake(std::uint8_t type, std::uint8_t detail, int x, int y) {
  auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? screen->root : XCB_NONE,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
  // A round trip: when it returns the server has handled the event and sent the windows what it made, so a
  // window stepped after this call sees it however busy the machine is.
  std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  // Separate batches, as a person's input arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

}  // namespace zorvane::ui
