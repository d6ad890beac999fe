#pragma once
// Repaint requests: any thread may ask the window for a frame now or after a delay; the event loop sleeps until
// the earliest one.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>

namespace zorvane::ui::framework {

class Repaint {
 public:
  using Clock = std::chrono::steady_clock;

  // `wake` interrupts the event loop's wait (SDL_PushEvent); it may run on any thread.
  explicit Repaint(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

  void request(std::source_location cause = std::source_location::current()) {
    request_after(std::chrono::nanoseconds{0}, cause);
  }
  void request_after(std::chrono::nanoseconds delay, std::source_location cause = std::source_location::current());

  // The earliest requested frame time, if any.
  std::optional<Clock::time_point> deadline() const;
  // Takes the request when it is due at `now`; the cause of the earliest one is kept for the log.
  bool take_if_due(Clock::time_point now);
  // Where the last taken request came from ("file:line").
  std::string last_cause() const;
  void set_wake(std::function<void()> wake);

 private:
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> deadline_;
  std::source_location cause_;
  std::string last_cause_;
  std::function<void()> wake_;
};

using RepaintHandle = std::shared_ptr<Repaint>;

}  // namespace zorvane::ui::framework
