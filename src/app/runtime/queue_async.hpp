#pragma once
// The awaitable side of `Receiver`: waiting for a queue inside a coroutine's asynchronous runtime.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "app/runtime/queue.hpp"

namespace zorvane::runtime {

namespace detail {

struct AsyncWaker {
  asio::posix::stream_descriptor descriptor;
};

template <class T>
struct AsyncReceive {
  static asio::awaitable<std::optional<T>> run(Receiver<T>& receiver) {
    auto& core = receiver.core_;
    if (!core) co_return std::nullopt;
    for (;;) {
      {
        std::unique_lock lock(core->mutex);
        if (!core->empty() || core->senders == 0) {
          auto value = receiver.take_locked(lock);
          if (value) co_return std::move(*value);
          co_return std::nullopt;
        }
        if (core->wake_fd == -1) core->wake_fd = make_wake_fd();
        if (core->wake_fd == -1) throw std::system_error(errno, std::system_category(), "eventfd");
        core->async_waiting = true;
      }
      auto& waker = receiver.waker_;
      if (!waker) {
        auto executor = co_await asio::this_coro::executor;
        waker.reset(new AsyncWaker{asio::posix::stream_descriptor(executor, duplicate_fd(core->wake_fd))});
      }
      co_await waker->descriptor.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
      drain_wake_fd(waker->descriptor.native_handle());
    }
  }

  static asio::awaitable<void> wait_ready(Receiver<T>& receiver) {
    auto& core = receiver.core_;
    if (!core) co_return;
    for (;;) {
      {
        std::lock_guard lock(core->mutex);
        if (!core->empty() || core->senders == 0) co_return;
        if (core->wake_fd == -1) core->wake_fd = make_wake_fd();
        if (core->wake_fd == -1) throw std::system_error(errno, std::system_category(), "eventfd");
        core->async_waiting = true;
      }
      auto& waker = receiver.waker_;
      if (!waker) {
        auto executor = co_await asio::this_coro::executor;
        waker.reset(new AsyncWaker{asio::posix::stream_descriptor(executor, duplicate_fd(core->wake_fd))});
      }
      auto [ec] = co_await waker->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                                        asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) throw boost::system::system_error(ec);
      drain_wake_fd(waker->descriptor.native_handle());
    }
  }
};

}  // namespace detail

template <class T>
auto Receiver<T>::async_receive() {
  return detail::AsyncReceive<T>::run(*this);
}

// Returns, taking nothing, once `receiver` has a value or is closed, or once the wait is cancelled (without an
// exception: a select cancels its losing waits on every round, and unwinding each would cost more than the wait).
// The receiver stays with the calling coroutine's runtime, as with `async_receive`.
template <class T>
asio::awaitable<void> async_wait_ready(Receiver<T>& receiver) {
  return detail::AsyncReceive<T>::wait_ready(receiver);
}

}  // namespace zorvane::runtime
