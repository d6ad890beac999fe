#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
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
  // Grows by 2 on every write, inside the write lock; the low bit is set once the writer is gone. Readers compare
  // it without the lock.
  std::atomic<std::uint64_t> version{0};
  // Writing sides alive; the last one to go closes the state.
  std::atomic<std::uint32_t> writers{1};
  std::mutex wait_mutex;
  std::condition_variable changed;
  std::mutex hooks_mutex;
  std::vector<std::function<void()>> hooks;

  void wake_waiters() {
    // Taken so that a reader between its version check and its wait cannot miss this change.
    { std::lock_guard lock(wait_mutex); }
    changed.notify_all();
  }

  void wake() {
    wake_waiters();
    std::lock_guard lock(hooks_mutex);
    for (auto& hook : hooks)
      hook();
  }
};

}  // namespace detail

template <class T>
class BroadcastReader;

// A writing side of a single-value state. Every write bumps the version, wakes the waiting readers and then runs
// the wake hooks. Dropping the last writing side closes the state: the version becomes odd and waiting readers wake.
template <class T>
class BroadcastWriter {
 public:
  BroadcastWriter(BroadcastWriter&& other) noexcept : state_(std::move(other.state_)) {}
  BroadcastWriter& operator=(BroadcastWriter&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  BroadcastWriter(const BroadcastWriter&) = delete;
  BroadcastWriter& operator=(const BroadcastWriter&) = delete;
  ~BroadcastWriter() { close(); }

  // Replaces the value.
  void send(T value) {
    modify([&](T& current) { current = std::move(value); });
  }

  // Changes the value in place under the write lock; `change` must not wait.
  template <class F>
  void modify(F&& change) {
    {
      std::unique_lock lock(state_->mutex);
      std::forward<F>(change)(state_->value);
      state_->version.fetch_add(2);
    }
    state_->wake();
  }

  // Runs `change` under the write lock; only when it answers true does the version move and the readers wake, so
  // an unchanged value costs one look under the lock. True when it changed.
  template <class F>
  bool modify_if(F&& change) {
    {
      std::unique_lock lock(state_->mutex);
      if (!std::forward<F>(change)(state_->value)) return false;
      state_->version.fetch_add(2);
    }
    state_->wake();
    return true;
  }

  // No `read` or `copy` here: a writer keeps what it decides on in its own record, never in what it published.

  std::uint64_t version() const { return state_->version.load(); }

  // Runs `hook` after every write, on the writing thread; a hook must not block (a repaint request, a notify).
  void add_wake_hook(std::function<void()> hook) {
    std::lock_guard lock(state_->hooks_mutex);
    state_->hooks.push_back(std::move(hook));
  }

  // A further reader that has seen nothing yet.
  BroadcastReader<T> subscribe() const { return BroadcastReader<T>(state_); }

  // A further writing side for another thread's writes; the state stays open while any of them lives.
  BroadcastWriter clone() const {
    state_->writers.fetch_add(1);
    return BroadcastWriter(state_);
  }

 private:
  template <class U>
  friend std::pair<BroadcastWriter<U>, BroadcastReader<U>> make_broadcast(U initial);
  explicit BroadcastWriter(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    if (state_->writers.fetch_sub(1) == 1) {
      state_->version.fetch_or(1);
      state_->wake_waiters();
    }
    state_.reset();
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
};

// A reading side; copies are independent readers, each remembering the version it last copied (0 at first, like
// the state, so the first write is the first change it sees).
template <class T>
class BroadcastReader {
 public:
  // A copy of the current value; its version counts as seen.
  T copy() {
    std::shared_lock lock(state_->mutex);
    seen_ = state_->version.load();
    return state_->value;
  }

  // Runs `read` on the value under the read lock, without copying it; keep it short.
  template <class F>
  decltype(auto) read(F&& read) const {
    std::shared_lock lock(state_->mutex);
    return std::forward<F>(read)(static_cast<const T&>(state_->value));
  }

  std::uint64_t version() const { return state_->version.load(); }

  // True when a write happened, or the writer went away, after the last copy.
  bool has_changed() const { return version() != seen_; }

  // True once the writer is gone; the last value stays readable.
  bool is_closed() const { return (version() & 1) != 0; }

  // Waits in real time until the version differs from the last one copied, the writer goes away or `timeout`
  // passes; true when it changed. For plain threads (headless drivers, tests), never inside an asynchronous runtime.
  bool wait_changed(std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(state_->wait_mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return has_changed(); });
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
