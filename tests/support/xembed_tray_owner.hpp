#pragma once
// An X client that owns the "_NET_SYSTEM_TRAY_S0" selection, as a system-tray host does, while it lives.
#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace zorvane::test {

class XembedTrayOwner {
 public:
  XembedTrayOwner() {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_) != 0) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, 0, nullptr);
    constexpr std::string_view name = "_NET_SYSTEM_TRAY_S0";
    auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, name.size(), name.data()), nullptr);
    if (atom == nullptr) return;
    xcb_set_selection_owner(c_, window_, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  XembedTrayOwner(const XembedTrayOwner&) = delete;
  XembedTrayOwner& operator=(const XembedTrayOwner&) = delete;
  ~XembedTrayOwner() { xcb_disconnect(c_); }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
};

}  // namespace zorvane::test
