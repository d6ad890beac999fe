#include "app/ui/framework/repaint.hpp"

#include <fmt/format.h>

namespace zorvane::ui::framework {

void Repaint::request_after(std::chrono::nanoseconds delay, std::source_location cause) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    const auto at = Clock::now() + delay;
    if (!deadline_ || at < *deadline_) {
      deadline_ = at;
      cause_ = cause;
    }
    wake = wake_;
  }
  if (wake) wake();
}

std::optional<Repaint::Clock::time_point> Repaint::deadline() const {
  std::lock_guard lock(mutex_);
  return deadline_;
}

bool Repaint::take_if_due(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!deadline_ || *deadline_ > now) return false;
  deadline_.reset();
  last_cause_ = fmt::format("{}:{}", cause_.file_name(), cause_.line());
  return true;
}

std::string Repaint::last_cause() const {
  std::lock_guard lock(mutex_);
  return last_cause_;
}

void Repaint::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

}  // namespace zorvane::ui::framework
