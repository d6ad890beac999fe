#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace zorvane::runtime {

// A mutex-protected latest value: a new value replaces an unread one. Shared by reference (shared_ptr) between
// the writer and the reader.
template <class T>
class Slot {
 public:
  // Stores `value` and runs the wake hook; true when it replaced a value nobody had taken.
  bool put(T value) {
    bool replaced = false;
    {
      std::lock_guard lock(mutex_);
      replaced = value_.has_value();
      value_ = std::move(value);
    }
    std::lock_guard lock(hook_mutex_);
    if (wake_) wake_();
    return replaced;
  }

  // The value, leaving the slot empty.
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }

  bool has_value() const {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }

  // Runs `hook` after every put, on the putting thread; it must not block.
  void set_wake_hook(std::function<void()> hook) {
    std::lock_guard lock(hook_mutex_);
    wake_ = std::move(hook);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
  std::mutex hook_mutex_;
  std::function<void()> wake_;
};

}  // namespace zorvane::runtime
