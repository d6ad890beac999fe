#include "app/session/wait.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <memory>

namespace zorvane::session {

namespace {

// What a virtual clock's wake-up reaches on the sleeper's own thread.
struct SleepLink {
  asio::steady_timer* timer = nullptr;  // none once the sleep is over
  runtime::WakeTicket ticket;
};

// Gives the ticket back once the woken coroutine has run on to its next wait. A marker goes behind everything the
// executor has ready and is posted again until it has found, several times in a row, that no waiter of the clock
// came or went meanwhile: what runs on after a wake-up (cancelled branches completing, an immediate write, the
// next select arming its timer) takes a few rounds of the executor.
constexpr int kQuietRounds = 64;

void settle(const asio::any_io_executor& executor, runtime::WakeTicket ticket, int quiet_rounds) {
  const auto mark = ticket.activity();
  asio::post(executor, [executor, mark, quiet_rounds, ticket = std::move(ticket)]() mutable {
    const int quiet = ticket.activity() == mark ? quiet_rounds + 1 : 0;
    if (quiet < kQuietRounds) settle(executor, std::move(ticket), quiet);
  });
}

// Nothing once `clock` reads `deadline`; the error of a wait cancelled before.
asio::awaitable<boost::system::error_code> sleep_to(const runtime::Clock& clock, runtime::MonoTime deadline) {
  if (clock.now() >= deadline) co_return boost::system::error_code{};
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  auto link = std::make_shared<SleepLink>();
  link->timer = &timer;
  struct Unlink {
    SleepLink& link;
    ~Unlink() { link.timer = nullptr; }
  } unlink{*link};
  runtime::ClockWaiter waiter{
      .wake =
          [executor, link](runtime::WakeTicket ticket) {
            asio::post(executor, [link, ticket = std::move(ticket)]() mutable {
              link->ticket = std::move(ticket);
              if (link->timer != nullptr) link->timer->cancel();
            });
          },
      .settle = [executor](runtime::WakeTicket ticket) { settle(executor, std::move(ticket), 0); },
  };
  auto wait = clock.wake_at(deadline, std::move(waiter));
  timer.expires_at(wait.in_real_time() ? deadline : asio::steady_timer::time_point::max());
  for (;;) {
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (clock.now() >= deadline) break;
    // Not due yet: the wait was cancelled from outside (the other side of a `||` finished first).
    if (ec) co_return ec;
  }
  if (link->ticket) settle(executor, std::move(link->ticket), 0);
  co_return boost::system::error_code{};
}

}  // namespace

asio::awaitable<void> sleep_until(const runtime::Clock& clock, runtime::MonoTime deadline) {
  // `within` rests on the exception: once its caller is cancelled, a sleep that returned would read as the deadline.
  if (auto ec = co_await sleep_to(clock, deadline)) throw boost::system::system_error(ec);
}

asio::awaitable<bool> sleep_or_cancelled(const runtime::Clock& clock, runtime::MonoTime deadline) {
  co_return !co_await sleep_to(clock, deadline);
}

asio::awaitable<void> wait_forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(asio::steady_timer::time_point::max());
  // The end of a wait that nobody can win: an exception here would only cost its unwinding on every select.
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<std::size_t> first_of(std::vector<asio::awaitable<void>> waits) {
  auto executor = co_await asio::this_coro::executor;
  using Spawned = decltype(asio::co_spawn(executor, std::declval<asio::awaitable<void>>(), asio::deferred));
  std::vector<Spawned> spawned;
  spawned.reserve(waits.size());
  for (auto& wait : waits)
    spawned.push_back(asio::co_spawn(executor, std::move(wait), asio::deferred));
  auto [order, errors] = co_await asio::experimental::make_parallel_group(std::move(spawned))
                             .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (errors[order.front()]) std::rethrow_exception(errors[order.front()]);
  co_return order.front();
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
