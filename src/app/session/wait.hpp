#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "app/runtime/clock.hpp"

// Waiting on the session's clock, which tests replace with virtual time.
namespace zorvane::session {

namespace asio = boost::asio;

// Returns once `clock` reads `deadline` or later: on the steady clock's timer in real time, on the clock's own
// wake-up in virtual time.
asio::awaitable<void> sleep_until(const runtime::Clock& clock, runtime::MonoTime deadline);

// As `sleep_until`, but a wait cancelled before `deadline` returns false instead of throwing: for a select, whose
// losing waits are cancelled on every round.
asio::awaitable<bool> sleep_or_cancelled(const runtime::Clock& clock, runtime::MonoTime deadline);

// Waits until cancelled.
asio::awaitable<void> wait_forever();

// Waits for the first of `waits` to finish and cancels the others, all at once: a chain of `||` hands the
// cancellation from level to level, one executor round each, before the winner's caller runs. Returns the
// winner's index; its exception goes on to the caller.
asio::awaitable<std::size_t> first_of(std::vector<asio::awaitable<void>> waits);

// The result of `op`, or nothing when `clock` reaches `deadline` first (the operation is then cancelled).
template <class T>
asio::awaitable<std::optional<T>> within(const runtime::Clock& clock, runtime::MonoTime deadline,
                                         asio::awaitable<T> op) {
  using namespace asio::experimental::awaitable_operators;
  auto result = co_await (std::move(op) || sleep_until(clock, deadline));
  if (result.index() == 0) co_return std::get<0>(std::move(result));
  co_return std::nullopt;
}

// True when `op` finished before `clock` reached `deadline` (it is cancelled otherwise).
asio::awaitable<bool> within(const runtime::Clock& clock, runtime::MonoTime deadline, asio::awaitable<void> op);

// A wake-up between coroutines of one thread: `notify` lets the (single) waiter through once.
class Event {
 public:
  explicit Event(asio::any_io_executor executor) : timer_(std::move(executor)) {
    timer_.expires_at(asio::steady_timer::time_point::max());
  }
  void notify() {
    set_ = true;
    timer_.cancel();
  }
  asio::awaitable<void> wait();

 private:
  asio::steady_timer timer_;
  bool set_ = false;
};

}  // namespace zorvane::session
