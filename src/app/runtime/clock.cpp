#include "app/runtime/clock.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace zorvane::runtime {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

namespace detail {

// The state of one virtual clock, shared with the registrations and tickets it handed out so that they may outlive
// the clock.
struct VirtualTime : std::enable_shared_from_this<VirtualTime> {
  VirtualTime(WallTime wall, MonoTime mono)
      : mono_ns(duration_cast<nanoseconds>(mono.time_since_epoch()).count()),
        wall_ns(duration_cast<nanoseconds>(wall.time_since_epoch()).count()) {}

  MonoTime now() const { return MonoTime{duration_cast<MonoTime::duration>(nanoseconds{mono_ns.load()})}; }

  DeadlineWait add(MonoTime deadline, ClockWaiter waiter) {
    std::lock_guard lock(mutex);
    const std::uint64_t id = next_id++;
    activity.fetch_add(1);
    if (deadline <= now()) {
      wake_locked(waiter.wake);
    } else {
      waiters.emplace(id, Waiter{deadline, std::move(waiter)});
      change_idle([&] { ++registered; });
    }
    return DeadlineWait(shared_from_this(), id);
  }

  void withdraw(std::uint64_t id) {
    std::lock_guard lock(mutex);
    if (waiters.erase(id) == 0) return;
    activity.fetch_add(1);
    change_idle([&] { --registered; });
  }

  void advance(nanoseconds step) {
    std::lock_guard lock(mutex);
    mono_ns.fetch_add(step.count());
    wall_ns.fetch_add(step.count());
    const MonoTime at = now();
    std::vector<std::pair<MonoTime, std::uint64_t>> due;
    for (const auto& [id, waiter] : waiters) {
      if (waiter.deadline <= at) due.emplace_back(waiter.deadline, id);
    }
    std::sort(due.begin(), due.end());
    for (const auto& [deadline, id] : due) {
      auto node = waiters.extract(id);
      change_idle([&] { --registered; });
      wake_locked(node.mapped().hooks.wake);
    }
  }

  void ticket_back() {
    change_idle([&] { --tickets_out; });
  }

  bool wait_until_idle(std::size_t wanted, nanoseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::unique_lock lock(idle_mutex);
        if (!idle.wait_until(lock, deadline, [&] { return tickets_out == 0 && registered >= wanted; })) return false;
      }
      const auto before = settle_all();
      {
        std::unique_lock lock(idle_mutex);
        if (!idle.wait_until(lock, deadline, [&] { return tickets_out == 0; })) return false;
      }
      if (activity.load() == before) return true;
    }
  }

  std::atomic<std::int64_t> mono_ns;
  std::atomic<std::int64_t> wall_ns;
  std::atomic<std::uint64_t> activity{0};

 private:
  struct Waiter {
    MonoTime deadline;
    ClockWaiter hooks;
  };

  // Called with `mutex` held; a wake function only posts or notifies.
  void wake_locked(const std::function<void(WakeTicket)>& wake) {
    change_idle([&] { ++tickets_out; });
    activity.fetch_add(1);
    wake(WakeTicket(shared_from_this()));
  }

  // Hands every registered waiter that can settle a ticket; gives the activity count from before.
  std::uint64_t settle_all() {
    std::lock_guard lock(mutex);
    const auto before = activity.load();
    for (auto& [id, waiter] : waiters) {
      if (!waiter.hooks.settle) continue;
      change_idle([&] { ++tickets_out; });
      waiter.hooks.settle(WakeTicket(shared_from_this()));
    }
    return before;
  }

  template <class F>
  void change_idle(F&& change) {
    {
      std::lock_guard lock(idle_mutex);
      change();
    }
    idle.notify_all();
  }

  std::mutex mutex;  // the waiters; taken before `idle_mutex` when both are
  std::map<std::uint64_t, Waiter> waiters;
  std::uint64_t next_id = 1;

  std::mutex idle_mutex;
  std::condition_variable idle;
  std::size_t tickets_out = 0;
  std::size_t registered = 0;
};

}  // namespace detail

WakeTicket::WakeTicket(WakeTicket&& other) noexcept : time_(std::move(other.time_)) {}

WakeTicket& WakeTicket::operator=(WakeTicket&& other) noexcept {
  if (this != &other) {
    if (time_) time_->ticket_back();
    time_ = std::move(other.time_);
  }
  return *this;
}

WakeTicket::~WakeTicket() {
  if (time_) time_->ticket_back();
}

std::uint64_t WakeTicket::activity() const {
  return time_ ? time_->activity.load() : 0;
}

DeadlineWait::DeadlineWait(DeadlineWait&& other) noexcept
    : time_(std::move(other.time_)), id_(std::exchange(other.id_, 0)) {}

DeadlineWait& DeadlineWait::operator=(DeadlineWait&& other) noexcept {
  if (this != &other) {
    if (time_) time_->withdraw(id_);
    time_ = std::move(other.time_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

DeadlineWait::~DeadlineWait() {
  if (time_) time_->withdraw(id_);
}

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

ManualClock::ManualClock(WallTime wall_start, MonoTime mono_start)
    : time_(std::make_shared<detail::VirtualTime>(wall_start, mono_start)) {}

MonoTime ManualClock::now() const {
  return time_->now();
}

WallTime ManualClock::wall_now() const {
  return WallTime{duration_cast<WallTime::duration>(nanoseconds{time_->wall_ns.load()})};
}

DeadlineWait ManualClock::wake_at(MonoTime deadline, ClockWaiter waiter) const {
  return time_->add(deadline, std::move(waiter));
}

void ManualClock::advance(std::chrono::nanoseconds step) {
  time_->advance(step);
}

void ManualClock::set_wall(WallTime wall) {
  time_->wall_ns.store(duration_cast<nanoseconds>(wall.time_since_epoch()).count());
}

bool ManualClock::wait_until_idle(std::size_t waiters, std::chrono::nanoseconds limit) const {
  return time_->wait_until_idle(waiters, limit);
}

}  // namespace zorvane::runtime
