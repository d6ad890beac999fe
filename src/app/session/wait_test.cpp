#include "app/session/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;

// One io_context on its own thread, as the session runs.
class Runner {
 public:
  Runner() : work_(asio::make_work_guard(io_)) {}
  ~Runner() {
    work_.reset();
    if (thread_.joinable()) thread_.join();
  }
  template <class F>
  void spawn(F coroutine) {
    asio::co_spawn(io_, std::move(coroutine), asio::detached);
  }
  void start() {
    thread_ = std::thread([this] { io_.run(); });
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

TEST(SleepUntil, VirtualTimeWakesTheSleeperAndIdleMeansItRanOnToItsNextSleep) {
  runtime::ManualClock clock;
  std::atomic<int> steps{0};
  Runner runner;
  runner.spawn([&]() -> asio::awaitable<void> {
    for (int round = 0; round < 2; ++round) {
      co_await sleep_until(clock, clock.now() + 5s);
      ++steps;
      // Work after the wake-up that takes further rounds of the executor.
      for (int i = 0; i < 3; ++i)
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      ++steps;
    }
  });
  runner.start();
  ASSERT_TRUE(clock.wait_until_idle(1));
  clock.advance(4s);
  ASSERT_TRUE(clock.wait_until_idle(1));
  EXPECT_EQ(steps, 0);
  clock.advance(1s);
  ASSERT_TRUE(clock.wait_until_idle(1));
  EXPECT_EQ(steps, 2);
  clock.advance(5s);
  ASSERT_TRUE(clock.wait_until_idle(0));
  EXPECT_EQ(steps, 4);
}

TEST(SleepUntil, WithinGivesUpWhenVirtualTimeReachesTheDeadline) {
  runtime::ManualClock clock;
  std::atomic<int> outcome{0};
  Runner runner;
  runner.spawn([&]() -> asio::awaitable<void> {
    const bool finished = co_await within(clock, clock.now() + 10s, wait_forever());
    outcome = finished ? 1 : 2;
  });
  runner.start();
  ASSERT_TRUE(clock.wait_until_idle(1));
  clock.advance(10s);
  ASSERT_TRUE(clock.wait_until_idle(0));
  EXPECT_EQ(outcome, 2);
}

TEST(SleepUntil, RealTimeSleepsOnTheSteadyClock) {
  asio::io_context io;
  const auto start = std::chrono::steady_clock::now();
  asio::co_spawn(io, sleep_until(runtime::system_clock(), start + 20ms), asio::detached);
  io.run();
  EXPECT_GE(std::chrono::steady_clock::now(), start + 20ms);
}

}  // namespace
}  // namespace zorvane::session
