// The X11 side of source listing: RandR monitors and EWMH client windows, read afresh on every call.
#include "app/media/x11_desktop.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::capture {

namespace {

// Property texts are read up to 1024 bytes (256 four-byte units).
constexpr std::uint32_t kTextUnits = 256;

struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  ~Connection() {
    if (c != nullptr) xcb_disconnect(c);
  }
};

std::unique_ptr<Connection> connect() {
  int screen_number = 0;
  auto conn = std::make_unique<Connection>();
  conn->c = xcb_connect(nullptr, &screen_number);
  if (conn->c == nullptr || xcb_connection_has_error(conn->c) != 0) return nullptr;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn->c));
  for (int i = 0; i < screen_number && it.rem > 0; ++i)
    xcb_screen_next(&it);
  if (it.rem == 0) return nullptr;
  conn->screen = it.data;
  return conn;
}

template <class R>
using Reply = std::unique_ptr<R, decltype(&std::free)>;

template <class R>
Reply<R> own(R* r) {
  return Reply<R>(r, &std::free);
}

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  auto reply = own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.data()), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string property_text(xcb_get_property_reply_t* r) {
  auto* data = static_cast<const char*>(xcb_get_property_value(r));
  return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(r)));
}

// The refresh rate of the mode shown on the monitor's first output, when it has one.
std::optional<float> monitor_refresh(const Connection& conn, const xcb_randr_monitor_info_t* monitor,
                                     xcb_randr_get_screen_resources_current_reply_t* resources) {
  if (resources == nullptr || monitor->nOutput == 0) return std::nullopt;
  xcb_randr_output_t output = xcb_randr_monitor_info_outputs(monitor)[0];
  auto out = own(xcb_randr_get_output_info_reply(
      conn.c, xcb_randr_get_output_info(conn.c, output, resources->config_timestamp), nullptr));
  if (!out || out->crtc == XCB_NONE) return std::nullopt;
  auto crtc = own(xcb_randr_get_crtc_info_reply(
      conn.c, xcb_randr_get_crtc_info(conn.c, out->crtc, resources->config_timestamp), nullptr));
  if (!crtc || crtc->mode == XCB_NONE) return std::nullopt;
  const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources);
  int count = xcb_randr_get_screen_resources_current_modes_length(resources);
  for (int i = 0; i < count; ++i) {
    const auto& m = modes[i];
    if (m.id != crtc->mode) continue;
    double vtotal = m.vtotal;
    if ((m.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) != 0) vtotal *= 2;
    if ((m.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) != 0) vtotal /= 2;
    if (m.htotal == 0 || vtotal <= 0) return std::nullopt;
    return static_cast<float>(static_cast<double>(m.dot_clock) / (m.htotal * vtotal));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<MonitorEntry>> read_monitors() {
  auto conn = connect();
  if (!conn) return std::nullopt;
  auto version = own(xcb_randr_query_version_reply(conn->c, xcb_randr_query_version(conn->c, 1, 5), nullptr));
  if (!version || (version->major_version == 1 && version->minor_version < 5)) return std::nullopt;
  auto monitors =
      own(xcb_randr_get_monitors_reply(conn->c, xcb_randr_get_monitors(conn->c, conn->screen->root, 1), nullptr));
  if (!monitors) return std::nullopt;
  auto resources = own(xcb_randr_get_screen_resources_current_reply(
      conn->c, xcb_randr_get_screen_resources_current(conn->c, conn->screen->root), nullptr));

  std::vector<MonitorEntry> out;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* m = it.data;
    MonitorEntry entry;
    auto name = own(xcb_get_atom_name_reply(conn->c, xcb_get_atom_name(conn->c, m->name), nullptr));
    if (name) {
      entry.name = std::string(xcb_get_atom_name_name(name.get()),
                               static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
      entry.display_name = entry.name;
    }
    // Root-window pixels, whatever scale the desktop draws its own texts at: capture, injection and the window's
    // placement all work in these.
    entry.x = m->x;
    entry.y = m->y;
    entry.width = m->width;
    entry.height = m->height;
    entry.primary = m->primary != 0;
    entry.refresh = monitor_refresh(*conn, m, resources.get());
    out.push_back(std::move(entry));
  }
  return out;
}

namespace {

std::optional<std::vector<std::uint64_t>> stacking_ids(const Connection& conn) {
  xcb_atom_t stacking = atom(conn.c, "_NET_CLIENT_LIST_STACKING");
  if (stacking == XCB_ATOM_NONE) return std::nullopt;
  auto r = own(xcb_get_property_reply(
      conn.c, xcb_get_property(conn.c, 0, conn.screen->root, stacking, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr));
  if (!r || r->type != XCB_ATOM_WINDOW || r->format != 32) return std::nullopt;
  auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
  int n = xcb_get_property_value_length(r.get()) / 4;
  return std::vector<std::uint64_t>(ids, ids + n);
}

}  // namespace

std::optional<std::vector<std::uint64_t>> read_window_ids() {
  auto conn = connect();
  if (!conn) return std::nullopt;
  return stacking_ids(*conn);
}

std::optional<std::vector<WindowEntry>> read_windows() {
  auto conn = connect();
  if (!conn) return std::nullopt;
  auto ids = stacking_ids(*conn);
  if (!ids) return std::nullopt;
  xcb_connection_t* c = conn->c;
  xcb_atom_t net_wm_name = atom(c, "_NET_WM_NAME");
  xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  xcb_atom_t compound = atom(c, "COMPOUND_TEXT");
  xcb_atom_t net_wm_state = atom(c, "_NET_WM_STATE");
  xcb_atom_t hidden = atom(c, "_NET_WM_STATE_HIDDEN");
  xcb_atom_t net_wm_pid = atom(c, "_NET_WM_PID");

  // Every request first, then every reply: one round trip for the whole list.
  struct Pending {
    xcb_get_property_cookie_t name, klass, state, pid;
  };
  std::vector<Pending> pending;
  pending.reserve(ids->size());
  for (std::uint64_t id : *ids) {
    auto w = static_cast<xcb_window_t>(id);
    pending.push_back({xcb_get_property(c, 0, w, net_wm_name, utf8, 0, kTextUnits),
                       xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kTextUnits),
                       xcb_get_property(c, 0, w, net_wm_state, XCB_ATOM_ATOM, 0, 1024),
                       xcb_get_property(c, 0, w, net_wm_pid, XCB_ATOM_CARDINAL, 0, 1)});
  }

  std::vector<WindowEntry> out;
  out.reserve(ids->size());
  for (std::size_t i = 0; i < ids->size(); ++i) {
    WindowEntry entry;
    entry.id = (*ids)[i];
    auto w = static_cast<xcb_window_t>(entry.id);
    if (auto r = own(xcb_get_property_reply(c, pending[i].name, nullptr))) {
      entry.title = r->type == utf8 ? property_text(r.get()) : std::string();
    }
    if (entry.title && entry.title->empty()) {
      auto r =
          own(xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, compound, 0, kTextUnits), nullptr));
      if (!r) {
        entry.title.reset();
      } else if (r->type == compound) {
        entry.title = property_text(r.get());
      }
    }
    if (auto r = own(xcb_get_property_reply(c, pending[i].klass, nullptr))) {
      std::string text = r->type == XCB_ATOM_STRING ? property_text(r.get()) : std::string();
      std::size_t first = text.find('\0');
      std::string klass;
      if (first != std::string::npos) {
        std::size_t second = text.find('\0', first + 1);
        klass = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
      }
      entry.app = std::move(klass);
    }
    if (auto r = own(xcb_get_property_reply(c, pending[i].state, nullptr))) {
      bool is_hidden = false;
      if (r->type == XCB_ATOM_ATOM && r->format == 32) {
        auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
        int n = xcb_get_property_value_length(r.get()) / 4;
        for (int k = 0; k < n; ++k)
          is_hidden = is_hidden || (hidden != XCB_ATOM_NONE && atoms[k] == hidden);
      }
      entry.minimized = is_hidden;
    }
    if (auto r = own(xcb_get_property_reply(c, pending[i].pid, nullptr))) {
      if (r->type == XCB_ATOM_CARDINAL && r->format == 32 && xcb_get_property_value_length(r.get()) >= 4) {
        entry.pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> read_window_geometry(std::uint64_t id) {
  auto conn = connect();
  if (!conn) return std::nullopt;
  auto ids = stacking_ids(*conn);
  if (!ids) return std::nullopt;
  for (std::uint64_t candidate : *ids) {
    if (candidate != id) continue;
    auto g = own(
        xcb_get_geometry_reply(conn->c, xcb_get_geometry(conn->c, static_cast<xcb_drawable_t>(candidate)), nullptr));
    if (g) return std::pair<std::uint32_t, std::uint32_t>{g->width, g->height};
  }
  return std::nullopt;
}

std::optional<WindowGeometry> window_geometry(xcb_connection_t* connection, std::uint32_t root, std::uint64_t window) {
  if (window > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const auto id = static_cast<xcb_window_t>(window);
  auto geometry_cookie = xcb_get_geometry(connection, id);
  auto translate_cookie = xcb_translate_coordinates(connection, id, root, 0, 0);
  // Errors are taken here: left to the event queue, a reader asking every few milliseconds about a window that is
  // gone would pile them up unread.
  xcb_generic_error_t* geometry_error = nullptr;
  xcb_generic_error_t* translate_error = nullptr;
  auto g = own(xcb_get_geometry_reply(connection, geometry_cookie, &geometry_error));
  auto t = own(xcb_translate_coordinates_reply(connection, translate_cookie, &translate_error));
  std::free(geometry_error);
  std::free(translate_error);
  if (!g || !t || g->width == 0 || g->height == 0) return std::nullopt;
  return WindowGeometry{t->dst_x, t->dst_y, g->width, g->height};
}

}  // namespace zorvane::capture
