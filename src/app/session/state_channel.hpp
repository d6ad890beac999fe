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

#include "app/session/shared_state.hpp"

namespace zorvane::session {

// A shared callable that asks the window to repaint (or does nothing in headless runs).
using WakeHook = std::function<void()>;

namespace detail {
struct StateBlock {
  mutable std::shared_mutex lock;
  SharedSessionState value;
  // Grows by 2 on every write; the low bit is set once the sender is gone.
  std::atomic<std::uint64_t> version{0};
  std::mutex wait_mutex;
  std::condition_variable changed;
};
}  // namespace detail

class StateReceiver;

// The session thread's one writing side of `SharedSessionState`; dropping it closes the channel.
class StateSender {
 public:
  StateSender(std::shared_ptr<detail::StateBlock> block, WakeHook repaint)
      : block_(std::move(block)), repaint_(std::move(repaint)) {}
  StateSender(StateSender&&) noexcept = default;
  StateSender& operator=(StateSender&&) noexcept = default;
  StateSender(const StateSender&) = delete;
  StateSender& operator=(const StateSender&) = delete;
  ~StateSender();

  // One write: lock, change, version += 2, unlock, wake the readers, ask for a repaint. `change` must not wait.
  template <class F>
  void write(F&& change) {
    {
      std::unique_lock lock(block_->lock);
      std::forward<F>(change)(block_->value);
      block_->version.fetch_add(2);
    }
    wake();
  }

  // Runs `read` on the value under the read lock.
  template <class F>
  decltype(auto) read(F&& read) const {
    std::shared_lock lock(block_->lock);
    return std::forward<F>(read)(static_cast<const SharedSessionState&>(block_->value));
  }

  SharedSessionState copy() const {
    std::shared_lock lock(block_->lock);
    return block_->value;
  }

 private:
  void wake();
  std::shared_ptr<detail::StateBlock> block_;
  WakeHook repaint_;
};

// A reading side; it remembers the version it last copied (0 at creation, like the channel).
class StateReceiver {
 public:
  explicit StateReceiver(std::shared_ptr<detail::StateBlock> block) : block_(std::move(block)) {}

  // A complete copy under the read lock; its version counts as seen.
  SharedSessionState copy();

  // Runs `read` on the value under the read lock without copying it.
  template <class F>
  decltype(auto) read(F&& read) const {
    std::shared_lock lock(block_->lock);
    return std::forward<F>(read)(static_cast<const SharedSessionState&>(block_->value));
  }

  std::uint64_t version() const { return block_->version.load(); }
  bool has_changed() const { return version() != seen_; }
  bool is_closed() const { return (version() & 1) != 0; }

  // Waits in real time until the version differs from the last one seen, the channel closes or `timeout` passes;
  // true when it changed. For threads outside the session's runtime (headless drivers, tests).
  bool wait_changed(std::chrono::nanoseconds timeout) const;

 private:
  std::shared_ptr<detail::StateBlock> block_;
  std::uint64_t seen_ = 0;
};

// The channel with its initial value at version 0.
std::pair<StateSender, StateReceiver> make_state_channel(WakeHook repaint);

}  // namespace zorvane::session
