#include "app/input/cursor.hpp"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

#include "app/input/cursor_shape.hpp"
#include "app/input/xcb_reply.hpp"
#include "app/media/x11_desktop.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/thread.hpp"
#include "base/overloaded.hpp"

namespace zorvane::input::cursor {

namespace {

constexpr std::string_view kTarget = "zorvane_app::input::cursor";
constexpr auto kTick = std::chrono::milliseconds(8);
constexpr auto kWaylandPeriod = std::chrono::milliseconds(500);

namespace ctl = protocol::control;

std::int64_t saturated_end(std::int64_t origin, std::int64_t size) {
  return std::min<std::int64_t>(origin + size, std::numeric_limits<std::int32_t>::max());
}

std::uint16_t scaled(double fraction) {
  return static_cast<std::uint16_t>(std::round(std::clamp(fraction, 0.0, 1.0) * 65535.0));
}

// Offers without waiting; false once the session has gone. A full queue drops the message.
enum class Offer { Accepted, Full, Closed };
Offer offer(const HostControlSender& sender, ctl::ControlMessage message) {
  auto r = sender.try_send(std::move(message));
  if (r) return Offer::Accepted;
  return r.error().why == runtime::SendFailure::Closed ? Offer::Closed : Offer::Full;
}

void wayland_loop(const HostControlSender& sender, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    ctl::CursorPos pos{0, 0, false, absolute_pointer_ready().load()};
    if (offer(sender, pos) == Offer::Closed) return;
    const auto until = std::chrono::steady_clock::now() + kWaylandPeriod;
    while (!stop.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The X11 side of a reader: its own connection and what it has handed over so far.
class X11Reader {
 public:
  X11Reader(xcb_connection_t* c, xcb_window_t root, bool xfixes, CursorRegion region)
      : c_(c), root_(root), xfixes_(xfixes), region_(std::move(region)) {}

  // One tick; false when the queue is closed.
  bool tick(const HostControlSender& sender) {
    auto pointer = xcb::reply(c_, xcb_query_pointer_reply, xcb_query_pointer(c_, root_));
    if (!pointer) return true;
    const auto rect = region_rect();
    std::optional<CursorImage> image;
    bool cursor_visible = true;
    if (xfixes_) {
      auto r = xcb::reply(c_, xcb_xfixes_get_cursor_image_reply, xcb_xfixes_get_cursor_image(c_));
      if (r) {
        cursor_visible = r->width >= 2 || r->height >= 2;
        const auto* pixels = xcb_xfixes_get_cursor_image_cursor_image(r.get());
        const int length = xcb_xfixes_get_cursor_image_cursor_image_length(r.get());
        image =
            CursorImage{r->cursor_serial, r->width, r->height,
                        r->xhot,          r->yhot,  std::vector<std::uint32_t>(pixels, pixels + std::max(length, 0))};
      }
    }
    const auto pos = cursor_position(rect, pointer->root_x, pointer->root_y, cursor_visible);
    if (!pos_sent_ || last_pos_ != pos) {
      switch (offer(sender, pos)) {
        case Offer::Accepted:
          last_pos_ = pos;
          pos_sent_ = true;
          break;
        case Offer::Full:
          break;
        case Offer::Closed:
          return false;
      }
    }
    if (image && pos.visible && shapes_.wants(image->serial)) return shape(sender, *image);
    return true;
  }

 private:
  std::optional<ScreenRect> region_rect() {
    return std::visit(overloaded{
                          [](const region::Fixed& r) -> std::optional<ScreenRect> { return r.rect; },
                          [&](const region::Window& w) -> std::optional<ScreenRect> {
                            auto g = capture::window_geometry(c_, root_, w.id);
                            if (!g) return std::nullopt;
                            return ScreenRect{g->x, g->y, g->width, g->height};
                          },
                          [](const region::None&) -> std::optional<ScreenRect> { return std::nullopt; },
                      },
                      region_);
  }

  bool shape(const HostControlSender& sender, const CursorImage& image) {
    auto png = cursor_png(image);
    if (!png) {
      shapes_.handled(image.serial);
      return true;
    }
    ctl::CursorShape message{shapes_.next_id(), image.hot_x, image.hot_y, image.width, image.height, std::move(*png)};
    switch (offer(sender, std::move(message))) {
      case Offer::Accepted:
        shapes_.accepted();
        shapes_.handled(image.serial);
        return true;
      case Offer::Full:
        return true;  // the same shape is tried again on the next tick
      case Offer::Closed:
        return false;
    }
    return true;
  }

  xcb_connection_t* c_;
  xcb_window_t root_;
  bool xfixes_;
  CursorRegion region_;
  bool pos_sent_ = false;  // nothing handed over yet
  ctl::CursorPos last_pos_;
  ShapeTracker shapes_;
};

void x11_loop(const CursorRegion& region, const HostControlSender& sender, const std::atomic<bool>& stop) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(c, &xcb_disconnect);
  if (xcb_connection_has_error(c) != 0) return;
  xcb_screen_t* screen = xcb::default_screen(c, screen_number);
  if (screen == nullptr) return;
  bool xfixes = false;
  const auto* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (ext != nullptr && ext->present != 0) {
    auto v = xcb::reply(c, xcb_xfixes_query_version_reply, xcb_xfixes_query_version(c, 4, 0));
    xfixes = v && v->major_version >= 1;
  }
  X11Reader reader(c, screen->root, xfixes, region);
  while (!stop.load()) {
    std::this_thread::sleep_for(kTick);
    if (!reader.tick(sender)) return;
  }
}

}  // namespace

CursorRegion region_of(const capture::CaptureSource& source) {
  return std::visit(overloaded{
                        [](const capture::source::Monitor& m) -> CursorRegion {
                          return region::Fixed{ScreenRect{m.x, m.y, m.width, m.height}};
                        },
                        [](const capture::source::Window& w) -> CursorRegion { return region::Window{w.id}; },
                        [](const capture::source::Camera&) -> CursorRegion { return region::None{}; },
                        [](const capture::source::Portal&) -> CursorRegion { return region::None{}; },
                    },
                    source);
}

ctl::CursorPos cursor_position(const std::optional<ScreenRect>& rect, std::int32_t px, std::int32_t py,
                               bool cursor_visible) {
  if (!rect) return ctl::CursorPos{0, 0, false, false};
  const std::int64_t rx = rect->x;
  const std::int64_t ry = rect->y;
  const std::int64_t rw = rect->width;
  const std::int64_t rh = rect->height;
  const bool in = rx <= px && px < saturated_end(rx, rw) && ry <= py && py < saturated_end(ry, rh);
  const double nx = static_cast<double>(px - rx) / static_cast<double>(std::max<std::int64_t>(rw - 1, 1));
  const double ny = static_cast<double>(py - ry) / static_cast<double>(std::max<std::int64_t>(rh - 1, 1));
  return ctl::CursorPos{scaled(nx), scaled(ny), in && cursor_visible, cursor_visible};
}

void run_reader(const CursorRegion& region, HostControlSender sender, const std::atomic<bool>& stop, bool wayland) {
  if (wayland) {
    wayland_loop(sender, stop);
    return;
  }
  x11_loop(region, sender, stop);
}

CursorReader::CursorReader(std::shared_ptr<std::atomic<bool>> stop, std::optional<std::thread> thread)
    : stop_(std::move(stop)), thread_(std::move(thread)) {}

CursorReader::CursorReader(CursorReader&& other) noexcept
    : stop_(std::move(other.stop_)), thread_(std::exchange(other.thread_, std::nullopt)) {}

CursorReader::~CursorReader() {
  stop();
}

void CursorReader::stop() {
  if (stop_) stop_->store(true);
  if (thread_) {
    if (thread_->joinable()) thread_->join();
    thread_.reset();
  }
}

CursorReader spawn_reader(const capture::CaptureSource& source, HostControlSender sender, bool wayland) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto thread = runtime::spawn("cursor-reader", [region = region_of(source), sender = std::move(sender), stop,
                                                 wayland]() mutable {
    // Nothing may escape the thread: its owner joins it and goes on.
    try {
      run_reader(region, std::move(sender), *stop, wayland);
    } catch (const std::exception& e) {
      runtime::log_event(kTarget, spdlog::level::warn, "cursor reader", runtime::kv("err", std::string_view(e.what())));
    } catch (...) {
      runtime::log_event(kTarget, spdlog::level::warn, "cursor reader", runtime::kv("err", std::string_view("?")));
    }
  });
  if (!thread) {
    runtime::log_event(kTarget, spdlog::level::warn, "cursor reader thread",
                       runtime::kv("err", fmt::format("{}", thread.error())));
    return CursorReader(std::move(stop), std::nullopt);
  }
  return CursorReader(std::move(stop), std::move(*thread));
}

}  // namespace zorvane::input::cursor
