#pragma once
// The awaitable receive is in "app/runtime/queue_async.hpp": only the coroutines that wait on a queue need Asio.
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/runtime/clock.hpp"

namespace boost::asio {}
namespace zorvane {
namespace asio = boost::asio;
}

namespace zorvane::runtime {

enum class SendFailure { Full, Closed };

// A value that a queue did not take, handed back to its sender.
template <class T>
struct Rejected {
  SendFailure why;
  T value;
};

enum class ReceiveFailure { Empty, Closed, Timeout };

namespace detail {

// An eventfd that wakes a receiver waiting inside an asynchronous runtime; -1 when none could be made.
int make_wake_fd();
void signal_wake_fd(int fd);
void drain_wake_fd(int fd);
void close_fd(int fd);
int duplicate_fd(int fd);

// The receiver's wake-up descriptor registered with its asynchronous runtime; complete in queue_async.hpp.
struct AsyncWaker;
struct AsyncWakerDelete {
  void operator()(AsyncWaker* waker) const;
};
template <class T>
struct AsyncReceive;

template <class T>
class QueueCore {
 public:
  explicit QueueCore(std::size_t capacity) : capacity_(capacity) {
    if (capacity_ > 0) ring_.resize(capacity_);
  }
  ~QueueCore() {
    if (wake_fd != -1) close_fd(wake_fd);
  }
  QueueCore(const QueueCore&) = delete;
  QueueCore& operator=(const QueueCore&) = delete;

  bool empty() const { return capacity_ > 0 ? count_ == 0 : list_.empty(); }
  bool full() const { return capacity_ > 0 && count_ == capacity_; }

  void push(T&& value) {
    if (capacity_ == 0) {
      list_.push_back(std::move(value));
      return;
    }
    ring_[(head_ + count_) % capacity_].emplace(std::move(value));
    ++count_;
  }

  T pop() {
    if (capacity_ == 0) {
      T value = std::move(list_.front());
      list_.pop_front();
      return value;
    }
    T value = std::move(*ring_[head_]);
    ring_[head_].reset();
    head_ = (head_ + 1) % capacity_;
    --count_;
    return value;
  }

  // Everything still queued, to be destroyed outside the lock.
  std::deque<T> take_all() {
    std::deque<T> out;
    while (!empty())
      out.push_back(pop());
    return out;
  }

  // Who must be woken after a value arrived or the last sender left; called under the lock.
  struct Wake {
    bool blocked = false;
    int fd = -1;
  };
  Wake wake_receiver() {
    Wake w{blocked_receivers > 0, -1};
    if (async_waiting) {
      async_waiting = false;
      w.fd = wake_fd;
    }
    return w;
  }
  void notify(const Wake& w) {
    if (w.blocked) readable.notify_one();
    if (w.fd != -1) signal_wake_fd(w.fd);
  }

  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::size_t senders = 1;
  bool receiver_open = true;
  std::size_t blocked_receivers = 0;
  std::size_t blocked_senders = 0;
  int wake_fd = -1;
  bool async_waiting = false;

 private:
  std::size_t capacity_;
  std::vector<std::optional<T>> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::deque<T> list_;
};

}  // namespace detail

template <class T>
class Receiver;

// The sending side of a queue; copies are further senders. The queue closes for its receiver when the last
// sender is gone.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : core_(other.core_) {
    if (core_) {
      std::lock_guard lock(core_->mutex);
      ++core_->senders;
    }
  }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { release(); }

  // Offers the value without waiting, from any thread; a full or closed queue hands it back.
  std::expected<void, Rejected<T>> try_send(T value) const {
    if (!core_) return std::unexpected(Rejected<T>{SendFailure::Closed, std::move(value)});
    std::unique_lock lock(core_->mutex);
    if (!core_->receiver_open) return std::unexpected(Rejected<T>{SendFailure::Closed, std::move(value)});
    if (core_->full()) return std::unexpected(Rejected<T>{SendFailure::Full, std::move(value)});
    core_->push(std::move(value));
    auto wake = core_->wake_receiver();
    lock.unlock();
    core_->notify(wake);
    return {};
  }

  // Waits for room; for plain threads only, never inside an asynchronous runtime or on the UI thread.
  std::expected<void, Rejected<T>> send(T value) const {
    if (!core_) return std::unexpected(Rejected<T>{SendFailure::Closed, std::move(value)});
    std::unique_lock lock(core_->mutex);
    ++core_->blocked_senders;
    core_->writable.wait(lock, [&] { return !core_->receiver_open || !core_->full(); });
    --core_->blocked_senders;
    if (!core_->receiver_open) return std::unexpected(Rejected<T>{SendFailure::Closed, std::move(value)});
    core_->push(std::move(value));
    auto wake = core_->wake_receiver();
    lock.unlock();
    core_->notify(wake);
    return {};
  }

  // True once the receiver is gone.
  bool is_closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_open;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_queue(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::QueueCore<T>> core) : core_(std::move(core)) {}

  void release() {
    if (!core_) return;
    std::unique_lock lock(core_->mutex);
    typename detail::QueueCore<T>::Wake wake;
    if (--core_->senders == 0) wake = core_->wake_receiver();
    lock.unlock();
    core_->notify(wake);
    if (wake.blocked) core_->readable.notify_all();
    core_.reset();
  }

  std::shared_ptr<detail::QueueCore<T>> core_;
};

// The one receiving side of a queue. Dropping it closes the queue for its senders.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      waker_ = std::move(other.waker_);
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next value if one is waiting.
  std::expected<T, ReceiveFailure> try_receive() {
    if (!core_) return std::unexpected(ReceiveFailure::Closed);
    std::unique_lock lock(core_->mutex);
    return take_locked(lock);
  }

  // Waits for the next value; for plain threads only.
  std::expected<T, ReceiveFailure> receive() {
    if (!core_) return std::unexpected(ReceiveFailure::Closed);
    std::unique_lock lock(core_->mutex);
    ++core_->blocked_receivers;
    core_->readable.wait(lock, [&] { return !core_->empty() || core_->senders == 0; });
    --core_->blocked_receivers;
    return take_locked(lock);
  }

  // Waits for the next value until `clock` reaches `deadline`; for plain threads only.
  std::expected<T, ReceiveFailure> receive_until(MonoTime deadline, const Clock& clock) {
    if (!core_) return std::unexpected(ReceiveFailure::Closed);
    // A virtual clock's wake-up: its ticket goes back when this call returns.
    auto woken = std::make_shared<WakeTicket>();
    auto wake = [core = core_, woken](WakeTicket ticket) {
      {
        std::lock_guard lock(core->mutex);
        *woken = std::move(ticket);
      }
      core->readable.notify_all();
    };
    const DeadlineWait wait = clock.wake_at(deadline, ClockWaiter{std::move(wake), {}});
    std::unique_lock lock(core_->mutex);
    for (;;) {
      if (!core_->empty() || core_->senders == 0) return take_locked(lock);
      if (clock.now() >= deadline) return std::unexpected(ReceiveFailure::Timeout);
      ++core_->blocked_receivers;
      if (wait.in_real_time()) {
        core_->readable.wait_until(lock, deadline);
      } else {
        core_->readable.wait(lock);
      }
      --core_->blocked_receivers;
    }
  }

  // Waits for the next value inside the asynchronous runtime of the calling coroutine; nothing once the queue
  // is closed and empty. The receiver stays with that runtime from its first call on. An awaitable of
  // `std::optional<T>`, defined in "app/runtime/queue_async.hpp".
  auto async_receive();

  // Closes the queue: senders fail from now on and whatever waits in it is dropped.
  void close() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_open = false;
      dropped = core_->take_all();
    }
    core_->writable.notify_all();
    waker_.reset();
    core_.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_queue(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::QueueCore<T>> core) : core_(std::move(core)) {}

  std::expected<T, ReceiveFailure> take_locked(std::unique_lock<std::mutex>& lock) {
    if (core_->empty()) return std::unexpected(core_->senders == 0 ? ReceiveFailure::Closed : ReceiveFailure::Empty);
    T value = core_->pop();
    bool room = core_->blocked_senders > 0;
    lock.unlock();
    if (room) core_->writable.notify_one();
    return value;
  }

  friend struct detail::AsyncReceive<T>;

  std::unique_ptr<detail::AsyncWaker, detail::AsyncWakerDelete> waker_;
  std::shared_ptr<detail::QueueCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue(std::size_t capacity) {
  auto core = std::make_shared<detail::QueueCore<T>>(capacity);
  return {Sender<T>(core), Receiver<T>(core)};
}

// A queue holding at most `capacity` values (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  assert(capacity > 0);
  return make_queue<T>(capacity == 0 ? 1 : capacity);
}

// A queue without a bound.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  return make_queue<T>(0);
}

}  // namespace zorvane::runtime
