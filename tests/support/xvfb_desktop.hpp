#pragma once
// A real X11 desktop for capture tests: an Xvfb server started by the test (RandR monitors set with xrandr), an
// openbox window manager for the EWMH window list, and helpers that make windows on it with xcb.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_process.hpp"

namespace zorvane::test {

// A rectangle of the root window, in pixels.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One RandR monitor to set up: its name and rectangle.
struct MonitorSpec {
  std::string name;
  Rect rect;
};

class XvfbDesktop {
 public:
  // Starts Xvfb with a screen of `width` × `height`, sets the monitors (the first takes the screen's output, so the
  // server lists exactly these) and, when asked, starts openbox. `DISPLAY` is set for the whole process.
  XvfbDesktop(std::uint32_t width, std::uint32_t height, const std::vector<MonitorSpec>& monitors,
              bool window_manager) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // Without -noreset the server resets whenever its last client leaves, and drops the monitors set with xrandr.
    server_ =
        ChildProcess({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                      std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"},
                     ChildOutput::Discard, fds[1]);
    ::close(fds[1]);
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[32];
      auto n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
    ::close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
      number.pop_back();
    if (number.empty()) return;
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("ZORVANE_CAPTURE");

    for (std::size_t i = 0; i < monitors.size(); ++i) {
      const auto& m = monitors[i];
      std::string geometry = std::to_string(m.rect.width) + "/300x" + std::to_string(m.rect.height) + "/200+" +
                             std::to_string(m.rect.x) + "+" + std::to_string(m.rect.y);
      if (run_command({"xrandr", "--setmonitor", m.name, geometry, i == 0 ? "screen" : "none"}) != 0) return;
    }
    if (window_manager) {
      wm_ = ChildProcess({"openbox", "--sm-disable"});
      if (!wait_for_window_manager()) return;
    }
    ready_ = true;
  }
  XvfbDesktop(const XvfbDesktop&) = delete;
  XvfbDesktop& operator=(const XvfbDesktop&) = delete;
  ~XvfbDesktop() {
    wait_for_media_threads();
    wm_.stop();
    server_.stop();
  }

  bool ready() const { return ready_; }
  const std::string& display() const { return display_; }

 private:
  // Openbox sets its check window before it has taken over the root window; a window mapped in between stays
  // unmanaged, so the desktop is ready only once a probe window shows up in the client list.
  bool wait_for_window_manager();

  // A session thread goes on releasing its capture after it said it ended, and a capture whose start or change is
  // still under way is stopped on a thread of its own; Xlib ends the process when the server goes away under such
  // a capture's connection.
  static void wait_for_media_threads() {
    auto busy = [] {
      std::error_code ec;
      for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "session" || name.starts_with("pipeline-") || name.starts_with("capture-start") ||
            name.starts_with("live-prepare"))
          return true;
      }
      return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (busy() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  ChildProcess server_;
  ChildProcess wm_;
  std::string display_;
  bool ready_ = false;
};

// A connection of the test's own that makes windows: managed ones with EWMH properties, and override-redirect
// rectangles of one colour that the window manager leaves alone.
class TestWindows {
 public:
  TestWindows() {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_) != 0) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  TestWindows(const TestWindows&) = delete;
  TestWindows& operator=(const TestWindows&) = delete;
  ~TestWindows() { xcb_disconnect(c_); }

  bool ok() const { return screen_ != nullptr; }

  // A managed top-level window of one colour (0xRRGGBB); an empty `klass` sets no WM_CLASS, no pid sets none.
  xcb_window_t window(std::string_view title, std::string_view klass, std::optional<std::uint32_t> pid,
                      std::uint32_t width, std::uint32_t height, std::uint32_t colour) {
    xcb_window_t w = xcb_generate_id(c_);
    std::uint32_t values[] = {colour, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    if (!klass.empty()) {
      std::string value = "instance";
      value.push_back('\0');
      value.append(klass);
      value.push_back('\0');
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          static_cast<std::uint32_t>(value.size()), value.data());
    }
    if (pid) xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &*pid);
    xcb_map_window(c_, w);
    xcb_flush(c_);
    return w;
  }

  // Replaces the server's resource database (what xrdb loads), e.g. "Xft.dpi:\t192\n" for a desktop scaled to 200 %.
  void set_resources(std::string_view text) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, screen_->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

  // Moves the pointer to a point of the root window.
  void warp_pointer(std::int16_t x, std::int16_t y) {
    xcb_warp_pointer(c_, XCB_NONE, screen_->root, 0, 0, 0, 0, x, y);
    // A round trip: the server has moved the pointer when this returns.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

  // A rectangle of one colour above everything, placed exactly where asked.
  xcb_window_t rectangle(Rect r, std::uint32_t colour) {
    xcb_window_t w = xcb_generate_id(c_);
    std::uint32_t values[] = {colour, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, static_cast<std::int16_t>(r.x),
                      static_cast<std::int16_t>(r.y), static_cast<std::uint16_t>(r.width),
                      static_cast<std::uint16_t>(r.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, w);
    // A round trip: the window is on the screen, painted, when this returns, before any capture reads it.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    return w;
  }

  // Asks the window manager to iconify the window.
  void minimize(xcb_window_t w) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = atom("WM_CHANGE_STATE");
    ev.data.data32[0] = 3;  // IconicState
    xcb_send_event(c_, 0, screen_->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
  }

  void destroy(xcb_window_t w) {
    xcb_destroy_window(c_, w);
    xcb_flush(c_);
  }

  // The window manager's client list, bottom first.
  std::vector<xcb_window_t> stacking() {
    auto* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, screen_->root, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 0, 1024),
        nullptr);
    std::vector<xcb_window_t> out;
    if (r != nullptr) {
      auto* ids = static_cast<xcb_window_t*>(xcb_get_property_value(r));
      out.assign(ids, ids + xcb_get_property_value_length(r) / 4);
      std::free(r);
    }
    return out;
  }

  bool has_state(xcb_window_t w, std::string_view state) {
    auto* r =
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64), nullptr);
    bool found = false;
    if (r != nullptr) {
      auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(r));
      xcb_atom_t wanted = atom(state);
      for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i)
        found = found || atoms[i] == wanted;
      std::free(r);
    }
    return found;
  }

  // Waits (generously) for a condition on the server's state.
  template <class F>
  static bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }

  xcb_atom_t atom(std::string_view name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
                                    nullptr);
    xcb_atom_t a = r != nullptr ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

inline bool XvfbDesktop::wait_for_window_manager() {
  TestWindows probe;
  if (!probe.ok()) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    xcb_window_t w = probe.window("probe", "Probe", std::nullopt, 10, 10, 0);
    bool managed = TestWindows::eventually(
        [&] {
          auto list = probe.stacking();
          return std::find(list.begin(), list.end(), w) != list.end();
        },
        std::chrono::seconds(1));
    probe.destroy(w);
    if (managed) {
      return TestWindows::eventually([&] {
        auto list = probe.stacking();
        return std::find(list.begin(), list.end(), w) == list.end();
      });
    }
  }
  return false;
}

}  // namespace zorvane::test
