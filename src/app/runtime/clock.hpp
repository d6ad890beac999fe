#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zorvane::runtime {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

namespace detail {
struct VirtualTime;
}

// Handed to a waiter that virtual time woke or that a test asked to settle; the waiter gives it back (drops it) once
// its thread has run on to its next wait, which is what `ManualClock::wait_until_idle` waits for. An empty ticket
// stands for nothing.
class WakeTicket {
 public:
  WakeTicket() = default;
  WakeTicket(WakeTicket&& other) noexcept;
  WakeTicket& operator=(WakeTicket&& other) noexcept;
  WakeTicket(const WakeTicket&) = delete;
  WakeTicket& operator=(const WakeTicket&) = delete;
  ~WakeTicket();

  explicit operator bool() const { return time_ != nullptr; }

  // A count that moves whenever a waiter of the clock registers, withdraws or is woken: work that goes on after a
  // wake-up shows itself here.
  std::uint64_t activity() const;

 private:
  friend struct detail::VirtualTime;
  explicit WakeTicket(std::shared_ptr<detail::VirtualTime> time) : time_(std::move(time)) {}
  std::shared_ptr<detail::VirtualTime> time_;
};

// A waiter's registration with a clock; dropping it withdraws the wake-up.
class DeadlineWait {
 public:
  DeadlineWait() = default;
  DeadlineWait(DeadlineWait&& other) noexcept;
  DeadlineWait& operator=(DeadlineWait&& other) noexcept;
  DeadlineWait(const DeadlineWait&) = delete;
  DeadlineWait& operator=(const DeadlineWait&) = delete;
  ~DeadlineWait();

  // True when real time brings the deadline (the system clock): the waiter then sleeps on the steady clock until
  // it. Otherwise only the wake-up can end the wait.
  bool in_real_time() const { return time_ == nullptr; }

 private:
  friend struct detail::VirtualTime;
  DeadlineWait(std::shared_ptr<detail::VirtualTime> time, std::uint64_t id) : time_(std::move(time)), id_(id) {}
  std::shared_ptr<detail::VirtualTime> time_;
  std::uint64_t id_ = 0;
};

// How virtual time reaches a waiter. Both are called on the thread that moves the clock, with the clock's own
// lock held: they must not block nor touch the clock (post to the waiter's executor, notify its condition
// variable).
struct ClockWaiter {
  // The deadline has come.
  std::function<void(WakeTicket)> wake;
  // A test asks whether the waiter's thread is idle: give the ticket back once the thread has worked through what
  // it has ready. None: the thread is idle while it waits.
  std::function<void(WakeTicket)> settle;
};

// Monotonic and wall-clock time behind one interface, so that state machines with long windows run in virtual
// time under test.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime now() const = 0;
  virtual WallTime wall_now() const = 0;
  // Arranges for the waiter's wake-up once this clock has reached `deadline` (at once when it already has). The
  // system clock arranges nothing: real time brings the deadline by itself.
  virtual DeadlineWait wake_at(MonoTime deadline, ClockWaiter waiter) const = 0;
};

// The machine's clocks.
class SystemClock final : public Clock {
 public:
  MonoTime now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  DeadlineWait wake_at(MonoTime, ClockWaiter) const override { return {}; }
};

// The process's one system clock.
const Clock& system_clock();

// Virtual time for tests: both clocks stand still until advanced; safe to read and advance from any thread. Every
// waiter registers its deadline, and `advance` wakes the ones it makes due, so nothing polls.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime wall_start = WallTime{std::chrono::seconds{1'700'000'000}},
                       MonoTime mono_start = MonoTime{std::chrono::hours{1}});
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  MonoTime now() const override;
  WallTime wall_now() const override;
  DeadlineWait wake_at(MonoTime deadline, ClockWaiter waiter) const override;

  // Moves both clocks forward and wakes, earliest deadline first, every waiter that is due.
  void advance(std::chrono::nanoseconds step);
  // Sets the wall clock alone (it may go back, as a user's clock can); the monotonic clock is not touched.
  void set_wall(WallTime wall);

  // Waits in real time, at most `limit`, until the threads that wait on this clock are idle: every waiter that was
  // woken has run on to its next wait, every registered waiter's thread has worked through what it had ready, no
  // waiter came or went meanwhile, and at least `waiters` waiters are registered. False when the limit passed
  // first. After an advance it means that the work the advance caused is done, up to what waits for another
  // process.
  bool wait_until_idle(std::size_t waiters = 0, std::chrono::nanoseconds limit = std::chrono::seconds(10)) const;

 private:
  std::shared_ptr<detail::VirtualTime> time_;
};

}  // namespace zorvane::runtime
