#pragma once
// What the Wayland back-end hands its thread: one event with its place in the order of pushes, and the cells
// both sides share.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/input/backend.hpp"
#include "app/runtime/queue.hpp"
#include "base/overloaded.hpp"

namespace zorvane::input::wayland {

struct QueueItem {
  InjectEvent event;
  std::uint64_t number = 0;
};

struct SharedCells {
  std::mutex region_mutex;
  std::optional<ScreenRect> region;
  // Items numbered below this that are not releases are dropped wherever they wait.
  std::atomic<std::uint64_t> drop_below{0};
  std::atomic<std::uint64_t> next_number{0};

  std::optional<ScreenRect> read_region() {
    std::lock_guard lock(region_mutex);
    return region;
  }
};

// A key, button or text release: the events a revocation must still let through.
inline bool is_release(const InjectEvent& e) {
  return std::visit(overloaded{
                        [](const event::Key& k) { return !k.pressed; },
                        [](const event::Text& t) { return !t.pressed; },
                        [](const event::Button& b) { return !b.pressed; },
                        [](const event::Motion&) { return false; },
                        [](const event::Absolute&) { return false; },
                        [](const event::WheelV&) { return false; },
                        [](const event::WheelH&) { return false; },
                    },
                    e);
}

// Whether a queued item was dropped by a revocation after it was queued.
inline bool dropped(const QueueItem& item, const SharedCells& cells) {
  return item.number < cells.drop_below.load() && !is_release(item.event);
}

using ItemReceiver = runtime::Receiver<QueueItem>;

}  // namespace zorvane::input::wayland
