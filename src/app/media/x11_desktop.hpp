#pragma once
// The X11 display as the source lists read it: RandR monitors and EWMH client windows, asked afresh on every call
// over a connection of its own.
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvane::capture {

// What the display server tells of one monitor; a field it could not read is empty.
struct MonitorEntry {
  std::optional<std::string> name;
  std::optional<std::string> display_name;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<float> refresh;
  std::optional<bool> primary;
};

// What the display server tells of one client window; a field it could not read is empty.
struct WindowEntry {
  std::uint64_t id = 0;
  std::optional<std::string> title;
  std::optional<std::string> app;
  std::optional<bool> minimized;
  std::optional<std::uint32_t> pid;
};

// The monitors in the server's order, or none when they cannot be listed (no X11 display among them).
std::optional<std::vector<MonitorEntry>> read_monitors();
// The client windows bottom of the stack first, or none when they cannot be listed.
std::optional<std::vector<WindowEntry>> read_windows();
// The ids of `_NET_CLIENT_LIST_STACKING`, or none.
std::optional<std::vector<std::uint64_t>> read_window_ids();

// The size of the listed client window with that id; none when it is not listed or its geometry fails.
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_window_geometry(std::uint64_t id);

// A window's inside rectangle (border left out) in root-window pixels.
struct WindowGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// Where `window` lies on `root`, asked over the caller's connection (two round trips); none for an id beyond 32
// bits, a failed request (no such window), or an empty size.
std::optional<WindowGeometry> window_geometry(xcb_connection_t* connection, std::uint32_t root, std::uint64_t window);

}  // namespace zorvane::capture
