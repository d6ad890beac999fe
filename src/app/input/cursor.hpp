#pragma once
// The host's cursor for the controller: a "cursor-reader" thread follows the pointer and the cursor image through
// the X server and queues `cursor_pos` (on change) and `cursor_shape` (on a new image) for the session to send.
// On Wayland, where the cursor cannot be read, it reports twice a second whether an absolute pointer is ready.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <variant>

#include "app/input/backend.hpp"
#include "app/media/capture_source.hpp"
#include "app/runtime/queue.hpp"
#include "protocol/control.hpp"

namespace zorvane::input::cursor {

// What the reader follows, fixed for its life.
namespace region {
struct Fixed {
  ScreenRect rect;  // a monitor's rectangle in root-window pixels
};
struct Window {
  std::uint64_t id = 0;  // looked up on every tick
};
struct None {};
}  // namespace region
using CursorRegion = std::variant<region::Fixed, region::Window, region::None>;

CursorRegion region_of(const zorvane::capture::CaptureSource& source);

// The session's queue of messages for the current controller.
using HostControlSender = runtime::Sender<protocol::ControlMessage>;

// The session's handle on one reader thread.
class CursorReader {
 public:
  CursorReader(std::shared_ptr<std::atomic<bool>> stop, std::optional<std::thread> thread);
  CursorReader(CursorReader&& other) noexcept;
  CursorReader& operator=(CursorReader&&) = delete;
  // Stops the thread.
  ~CursorReader();

  // Sets the stop flag and waits for the thread (about one 8 ms tick on X11, up to 500 ms on Wayland); later
  // calls only set the flag again.
  void stop();
  bool has_thread() const { return thread_.has_value(); }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::optional<std::thread> thread_;
};

// Starts "cursor-reader" for the source. When the thread cannot start, logs a warning and gives a reader without
// thread.
CursorReader spawn_reader(const zorvane::capture::CaptureSource& source, HostControlSender sender, bool wayland);

// The thread's body: until `stop` is set, the queue is closed or no X server is reachable; on Wayland
// (`wayland`: WAYLAND_DISPLAY was set) it reads no X server.
void run_reader(const CursorRegion& region, HostControlSender sender, const std::atomic<bool>& stop, bool wayland);

// The position record of a pointer at root pixel (px, py) over `rect` (none: the region is not known now).
protocol::control::CursorPos cursor_position(const std::optional<ScreenRect>& rect, std::int32_t px, std::int32_t py,
                                             bool cursor_visible);

}  // namespace zorvane::input::cursor
