#include "app/input/x11_backend.hpp"

#include <unistd.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <string_view>

#include "app/cli/x11_trace.hpp"
#include "app/input/xcb_reply.hpp"
#include "app/media/x11_desktop.hpp"
#include "app/runtime/logging.hpp"
#include "base/overloaded.hpp"

namespace zorvane::input::x11 {

namespace {

constexpr std::string_view kTarget = "zorvane_app::input::x11";

// Window trees deeper than this are not made by any client; a longer walk means the tree changed under it.
constexpr int kMaxDepth = 64;

std::int16_t clamp_to_screen(std::int64_t value, std::uint16_t size) {
  const std::int64_t last = std::min<std::int64_t>(size > 0 ? size - 1 : 0, INT16_MAX);
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, 0, last));
}

// X buttons of the back-end's button indexes: left, right, middle, back, forward.
constexpr std::uint8_t kXButtons[] = {1, 3, 2, 8, 9};

}  // namespace

X11Backend::X11Backend(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t pid_atom, std::uint16_t width,
                       std::uint16_t height)
    : connection_(connection), root_(root), pid_atom_(pid_atom), width_(width), height_(height) {}

X11Backend::~X11Backend() {
  // A round trip first: the server may drop requests still unread when the connection closes, and the last batch
  // is usually the release of everything held.
  xcb::reply(connection_, xcb_get_input_focus_reply, xcb_get_input_focus(connection_));
  xcb_disconnect(connection_);
}

std::unique_ptr<X11Backend> X11Backend::open() {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return nullptr;
  }
  const auto* xtest = xcb_get_extension_data(c, &xcb_test_id);
  xcb_screen_t* screen = xcb::default_screen(c, screen_number);
  if (xtest == nullptr || xtest->present == 0 || screen == nullptr) {
    xcb_disconnect(c);
    return nullptr;
  }
  constexpr std::string_view kPid = "_NET_WM_PID";
  auto atom = xcb::reply(c, xcb_intern_atom_reply, xcb_intern_atom(c, 0, kPid.size(), kPid.data()));
  if (!atom) {
    xcb_disconnect(c);
    return nullptr;
  }
  return std::unique_ptr<X11Backend>(
      new X11Backend(c, screen->root, atom->atom, screen->width_in_pixels, screen->height_in_pixels));
}

InjectResult X11Backend::inject(std::span<const InjectEvent> batch) {
  auto fake = [&](std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
    xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, root_, x, y, 0);
  };
  auto click = [&](std::uint8_t button, std::int32_t amount) {
    const std::int64_t lines = std::max<std::int64_t>(std::abs(static_cast<std::int64_t>(amount)) / 120, 1);
    for (std::int64_t i = 0; i < lines; ++i) {
      fake(XCB_BUTTON_PRESS, button);
      fake(XCB_BUTTON_RELEASE, button);
    }
  };
  auto one = overloaded{
      [&](const event::Key& k) -> InjectResult {
        auto code = scancode_to_evdev(k.scancode, k.extended);
        if (!code || *code + 8 >= 256) {
          runtime::log_event(kTarget, spdlog::level::debug, "tecla sem mapa no X11",
                             runtime::kv("scancode", k.scancode), runtime::kv("extended", k.extended));
          return unsupported();
        }
        fake(k.pressed ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<std::uint8_t>(*code + 8));
        return {};
      },
      [&](const event::Text&) -> InjectResult { return unsupported(); },
      [&](const event::Motion& m) -> InjectResult {
        std::uint8_t error = 0;
        auto p = xcb::reply(connection_, xcb_query_pointer_reply, xcb_query_pointer(connection_, root_), error);
        if (!p) {
          if (const int broken = xcb_connection_has_error(connection_); broken != 0) {
            log_error(X11Error{broken});
          } else {
            runtime::log_event(kTarget, spdlog::level::debug, "X11",
                               runtime::kv("err", fmt::format("QueryPointer failed (X error {})", error)));
          }
          return unsupported();
        }
        fake(XCB_MOTION_NOTIFY, 0, clamp_to_screen(std::int64_t{p->root_x} + m.dx, width_),
             clamp_to_screen(std::int64_t{p->root_y} + m.dy, height_));
        return {};
      },
      [&](const event::Absolute& a) -> InjectResult {
        fake(XCB_MOTION_NOTIFY, 0, clamp_to_screen(static_cast<std::int32_t>(a.x), width_),
             clamp_to_screen(static_cast<std::int32_t>(a.y), height_));
        return {};
      },
      [&](const event::Button& b) -> InjectResult {
        if (b.index >= std::size(kXButtons)) return unsupported();
        fake(b.pressed ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, kXButtons[b.index]);
        return {};
      },
      [&](const event::WheelV& w) -> InjectResult {
        if (w.amount != 0) click(w.amount > 0 ? 4 : 5, w.amount);
        return {};
      },
      [&](const event::WheelH& w) -> InjectResult {
        if (w.amount != 0) click(w.amount > 0 ? 7 : 6, w.amount);
        return {};
      },
  };
  InjectResult result;
  for (const auto& e : batch) {
    result = std::visit(one, e);
    if (!result) break;
    if (const int broken = xcb_connection_has_error(connection_); broken != 0) {
      log_error(X11Error{broken});
      return unsupported();
    }
  }
  // What went before a failed event is sent all the same.
  if (xcb_flush(connection_) <= 0) {
    log_error(X11Error{xcb_connection_has_error(connection_)});
    return unsupported();
  }
  return result;
}

std::optional<bool> X11Backend::window_is_own(xcb_window_t window) {
  if (window == XCB_WINDOW_NONE || window == root_) return false;
  auto r = xcb::reply(connection_, xcb_get_property_reply,
                      xcb_get_property(connection_, 0, window, pid_atom_, XCB_ATOM_CARDINAL, 0, 1));
  if (!r) return std::nullopt;
  if (r->format != 32 || xcb_get_property_value_length(r.get()) < 4) return false;
  const auto pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
  return pid == static_cast<std::uint32_t>(::getpid());
}

bool X11Backend::pointer_chain_is_own(xcb_window_t from) {
  xcb_window_t w = from;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    auto p = xcb::reply(connection_, xcb_query_pointer_reply, xcb_query_pointer(connection_, w));
    if (!p) return true;
    if (p->child == XCB_WINDOW_NONE) return false;
    w = p->child;
    auto own = window_is_own(w);
    if (!own || *own) return true;
  }
  return true;
}

bool X11Backend::focus_chain_is_own() {
  auto f = xcb::reply(connection_, xcb_get_input_focus_reply, xcb_get_input_focus(connection_));
  if (!f) return true;
  if (f->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return pointer_chain_is_own(root_);
  if (f->focus == XCB_WINDOW_NONE) return false;
  // A key goes to the window under the pointer when that window is inside the focus window: with the focus on
  // the root, always.
  if (pointer_chain_is_own(f->focus)) return true;
  xcb_window_t w = f->focus;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    if (w == XCB_WINDOW_NONE || w == root_) return false;
    auto own = window_is_own(w);
    if (!own || *own) return true;
    auto t = xcb::reply(connection_, xcb_query_tree_reply, xcb_query_tree(connection_, w));
    if (!t) return true;
    w = t->parent;
  }
  return true;
}

bool X11Backend::is_own_window(const FocusProbe& probe) {
  return probe.kind == FocusProbe::Kind::KeyboardFocus ? focus_chain_is_own() : pointer_chain_is_own(root_);
}

HostShortcuts X11Backend::host_shortcuts() {
  HostShortcuts out{host_shortcut_list(), {}};
  auto p = xcb::reply(connection_, xcb_query_pointer_reply, xcb_query_pointer(connection_, root_));
  if (p) {
    out.held.control = (p->mask & XCB_MOD_MASK_CONTROL) != 0;
    out.held.alt = (p->mask & XCB_MOD_MASK_1) != 0;
    out.held.shift = (p->mask & XCB_MOD_MASK_SHIFT) != 0;
    out.held.super = (p->mask & XCB_MOD_MASK_4) != 0;
  }
  return out;
}

std::optional<ScreenRect> X11Backend::window_rect(std::uint64_t window) {
  auto g = capture::window_geometry(connection_, root_, window);
  if (!g) return std::nullopt;
  return ScreenRect{g->x, g->y, g->width, g->height};
}

}  // namespace zorvane::input::x11
