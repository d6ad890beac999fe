#pragma once
// Injection on a Wayland desktop: the back-end hands every event to the "input-wayland" thread, which asks the
// RemoteDesktop portal for remote input and injects through the compositor's EIS server, or falls back to the
// program's own uinput devices or the portal's D-Bus input methods.
#include <memory>

#include "app/input/backend.hpp"
#include "app/input/wayland/queue_item.hpp"

namespace zorvane::input::wayland {

class WaylandBackend final : public InjectBackend {
 public:
  WaylandBackend(runtime::Sender<QueueItem> queue, std::shared_ptr<SharedCells> cells)
      : queue_(std::move(queue)), cells_(std::move(cells)) {}

  // Pushes the events in order and succeeds; `Unsupported` once the thread has ended, and at once for a batch with
  // typed text, which no path of the thread can type.
  InjectResult inject(std::span<const InjectEvent> batch) override;
  bool input_blocked() override { return false; }
  bool is_own_window(const FocusProbe& probe) override;
  HostShortcuts host_shortcuts() override { return {}; }
  std::optional<ScreenRect> window_rect(std::uint64_t) override { return std::nullopt; }
  bool takes_capture_coordinates() override { return true; }
  void set_region(const ScreenRect& rect) override;
  void drop_queued() override;

 private:
  runtime::Sender<QueueItem> queue_;
  std::shared_ptr<SharedCells> cells_;
};

// Starts the thread; none when it cannot be started.
std::unique_ptr<WaylandBackend> spawn();

// The thread's body and its task.
void thread_main(ItemReceiver queue, std::shared_ptr<SharedCells> cells);

}  // namespace zorvane::input::wayland
