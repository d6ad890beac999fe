#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

namespace zorvane::runtime {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Monotonic and wall-clock time behind one interface, so that state machines with long windows run in virtual
// time under test.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime now() const = 0;
  virtual WallTime wall_now() const = 0;
  // How long a waiter should sleep in real time before reading this clock again on its way to `deadline`.
  virtual std::chrono::nanoseconds wait_slice(MonoTime deadline) const = 0;
};

// The machine's clocks.
class SystemClock final : public Clock {
 public:
  MonoTime now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  std::chrono::nanoseconds wait_slice(MonoTime deadline) const override;
};

// The process's one system clock.
const Clock& system_clock();

// Virtual time for tests: both clocks stand still until advanced; safe to read and advance from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime wall_start = WallTime{std::chrono::seconds{1'700'000'000}},
                       MonoTime mono_start = MonoTime{std::chrono::hours{1}});

  MonoTime now() const override;
  WallTime wall_now() const override;
  std::chrono::nanoseconds wait_slice(MonoTime deadline) const override;

  // Moves both clocks forward.
  void advance(std::chrono::nanoseconds step);
  // Sets the wall clock alone (it may go back, as a user's clock can); the monotonic clock is not touched.
  void set_wall(WallTime wall);

 private:
  std::atomic<std::int64_t> mono_ns_;
  std::atomic<std::int64_t> wall_ns_;
};

}  // namespace zorvane::runtime
