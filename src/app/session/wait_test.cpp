#include "app/session/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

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

// The loop's select over its fourteen sources: one finishes (or fails), every other one is cancelled. Run by hand
// on one thread.
struct FirstOfCase {
  const char* name;
  std::size_t waits;
  std::size_t winner;
  bool fails;
};

class FirstOf : public ::testing::TestWithParam<FirstOfCase> {};

struct FirstOfRun {
  std::optional<std::size_t> index;
  bool failed = false;
  std::size_t cancelled = 0;  // waits that ended without winning, when the caller ran on
};

FirstOfRun run_first_of(const FirstOfCase& c) {
  asio::io_context io;
  FirstOfRun run;
  std::size_t ended = 0;
  Event wake(io.get_executor());
  bool done = false;
  std::vector<asio::awaitable<void>> waits;
  for (std::size_t i = 0; i < c.waits; ++i) {
    if (i == c.winner) {
      waits.push_back([](Event& e, bool fails) -> asio::awaitable<void> {
        co_await e.wait();
        if (fails) throw std::runtime_error("source failed");
      }(wake, c.fails));
    } else {
      waits.push_back([](std::size_t& count) -> asio::awaitable<void> {
        struct Count {
          std::size_t& n;
          ~Count() { ++n; }
        } counted{count};
        co_await wait_forever();
      }(ended));
    }
  }
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          run.index = co_await first_of(std::move(waits));
        } catch (const std::runtime_error&) {
          run.failed = true;
        }
        run.cancelled = ended;
        done = true;
      },
      asio::detached);
  io.poll();
  wake.notify();
  while (!done && io.poll_one() > 0) {
  }
  return run;
}

TEST_P(FirstOf, TheFirstToFinishWinsAndEveryOtherWaitIsCancelledBeforeTheCallerRunsOn) {
  const auto& c = GetParam();
  const auto run = run_first_of(c);
  if (c.fails) {
    EXPECT_TRUE(run.failed);
    EXPECT_FALSE(run.index);
  } else {
    EXPECT_FALSE(run.failed);
    EXPECT_EQ(run.index, c.winner);
  }
  EXPECT_EQ(run.cancelled, c.waits - 1);
}

INSTANTIATE_TEST_SUITE_P(Sources, FirstOf,
                         ::testing::Values(FirstOfCase{"one", 1, 0, false}, FirstOfCase{"first", 14, 0, false},
                                           FirstOfCase{"middle", 14, 4, false}, FirstOfCase{"last", 14, 13, false},
                                           FirstOfCase{"fails", 14, 11, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::session
