#include "app/session/wait.hpp"

#include <boost/asio/as_tuple.hpp>

namespace zorvane::session {

asio::awaitable<void> sleep_until(const runtime::Clock& clock, runtime::MonoTime deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (clock.now() < deadline) {
    timer.expires_after(clock.wait_slice(deadline));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> wait_forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<bool> within(const runtime::Clock& clock, runtime::MonoTime deadline, asio::awaitable<void> op) {
  using namespace asio::experimental::awaitable_operators;
  auto result = co_await (std::move(op) || sleep_until(clock, deadline));
  co_return result.index() == 0;
}

asio::awaitable<void> Event::wait() {
  while (!set_) {
    timer_.expires_at(asio::steady_timer::time_point::max());
    auto [ec] = co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    (void)ec;
  }
  set_ = false;
}

}  // namespace zorvane::session
