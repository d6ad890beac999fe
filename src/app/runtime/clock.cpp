#include "app/runtime/clock.hpp"

namespace zorvane::runtime {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

std::chrono::nanoseconds SystemClock::wait_slice(MonoTime deadline) const {
  auto left = deadline - now();
  return left < nanoseconds::zero() ? nanoseconds::zero() : duration_cast<nanoseconds>(left);
}

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

ManualClock::ManualClock(WallTime wall_start, MonoTime mono_start)
    : mono_ns_(duration_cast<nanoseconds>(mono_start.time_since_epoch()).count()),
      wall_ns_(duration_cast<nanoseconds>(wall_start.time_since_epoch()).count()) {}

MonoTime ManualClock::now() const {
  return MonoTime{duration_cast<MonoTime::duration>(nanoseconds{mono_ns_.load()})};
}

WallTime ManualClock::wall_now() const {
  return WallTime{duration_cast<WallTime::duration>(nanoseconds{wall_ns_.load()})};
}

// Virtual time moves only when a test advances it; a short real pause lets waiters notice that promptly.
std::chrono::nanoseconds ManualClock::wait_slice(MonoTime) const {
  return std::chrono::milliseconds{1};
}

void ManualClock::advance(std::chrono::nanoseconds step) {
  mono_ns_.fetch_add(step.count());
  wall_ns_.fetch_add(step.count());
}

void ManualClock::set_wall(WallTime wall) {
  wall_ns_.store(duration_cast<nanoseconds>(wall.time_since_epoch()).count());
}

}  // namespace zorvane::runtime
