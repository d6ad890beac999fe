#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace zorvane::runtime {

namespace detail {

template <class T>
struct BroadcastState {
  explicit BroadcastState(T initial) : value(std::move(initial)) {}
  mutable std::shared_mutex mutex;
  T value;
  std::uint64_t version = 0;
  std::mutex hooks_mutex;
  std::vector<std::function<void()>> hooks;

  void wake() {
    std::lock_guard lock(hooks_mutex);
    for (auto& hook : hooks)
      hook();
  }
};

}  // namespace detail

template <class T>
class BroadcastReader;

// The one writing side of a single-value state. Every write bumps the version and then runs the wake hooks.
template <class T>
class BroadcastWriter {
 public:
  BroadcastWriter(BroadcastWriter&&) noexcept = default;
  BroadcastWriter& operator=(BroadcastWriter&&) noexcept = default;

  // Replaces the value.
  void send(T value) {
    {
      std::unique_lock lock(state_->mutex);
      state_->value = std::move(value);
      ++state_->version;
    }
    state_->wake();
  }

  // Changes the value in place under the write lock.
  template <class F>
  void modify(F&& change) {
    {
      std::unique_lock lock(state_->mutex);
      std::forward<F>(change)(state_->value);
      ++state_->version;
    }
    state_->wake();
  }

  // A copy of the current value.
  T copy() const {
    std::shared_lock lock(state_->mutex);
    return state_->value;
  }

  std::uint64_t version() const {
    std::shared_lock lock(state_->mutex);
    return state_->version;
  }

  // Runs `hook` after every write, on the writing thread; a hook must not block (a repaint request, a notify).
  void add_wake_hook(std::function<void()> hook) {
    std::lock_guard lock(state_->hooks_mutex);
    state_->hooks.push_back(std::move(hook));
  }

  // A further reader that has seen nothing yet.
  BroadcastReader<T> subscribe() const { return BroadcastReader<T>(state_); }

 private:
  template <class U>
  friend std::pair<BroadcastWriter<U>, BroadcastReader<U>> make_broadcast(U initial);
  explicit BroadcastWriter(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::BroadcastState<T>> state_;
};

// A reading side; copies are independent readers, each remembering the version it last copied.
template <class T>
class BroadcastReader {
 public:
  // A copy of the current value; its version counts as seen.
  T copy() {
    std::shared_lock lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  // Runs `read` on the value under the read lock, without copying it; keep it short.
  template <class F>
  decltype(auto) read(F&& read) const {
    std::shared_lock lock(state_->mutex);
    return std::forward<F>(read)(static_cast<const T&>(state_->value));
  }

  // True when a write happened after the last copy.
  bool has_changed() const {
    std::shared_lock lock(state_->mutex);
    return state_->version != seen_;
  }

  std::uint64_t version() const {
    std::shared_lock lock(state_->mutex);
    return state_->version;
  }

  // Runs `hook` after every write, on the writing thread; a hook must not block.
  void add_wake_hook(std::function<void()> hook) {
    std::lock_guard lock(state_->hooks_mutex);
    state_->hooks.push_back(std::move(hook));
  }

 private:
  friend class BroadcastWriter<T>;
  template <class U>
  friend std::pair<BroadcastWriter<U>, BroadcastReader<U>> make_broadcast(U initial);
  explicit BroadcastReader(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t seen_ = 0;
};

// A single-value state starting at `initial` with version 0.
template <class T>
std::pair<BroadcastWriter<T>, BroadcastReader<T>> make_broadcast(T initial) {
  auto state = std::make_shared<detail::BroadcastState<T>>(std::move(initial));
  return {BroadcastWriter<T>(state), BroadcastReader<T>(state)};
}

}  // namespace zorvane::runtime
