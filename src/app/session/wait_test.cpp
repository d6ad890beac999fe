#include "app/session/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/runtime/queue_async.hpp"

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

// The loop's select in small: poll the queues in turn, take one value, handle it (which takes executor rounds),
// and when none is ready wait on all of them at once and poll again. Values offered at given points of that
// cycle must all be taken: a wake-up that a losing wait swallowed, or a value it took and dropped, leaves one
// behind. Run by hand on one thread: what is left once nothing more can run is what a loop would never see.
struct ReadyCase {
  const char* name;
  std::vector<std::size_t> before;          // queues offered a value before the loop first runs
  std::vector<std::size_t> while_waiting;   // offered while the loop waits on all queues
  std::vector<std::size_t> while_handling;  // offered while the loop handles its first value
};

class ReadyWait : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(ReadyWait, EveryValueOfferedIsTakenWhetherItCameWhileTheLoopWaitedOrHandledAnother) {
  const auto& c = GetParam();
  constexpr std::size_t kQueues = 3;
  asio::io_context io;
  std::vector<runtime::Sender<int>> senders;
  std::vector<runtime::Receiver<int>> receivers;
  for (std::size_t i = 0; i < kQueues; ++i) {
    auto [tx, rx] = runtime::unbounded<int>();
    senders.push_back(std::move(tx));
    receivers.push_back(std::move(rx));
  }
  const std::size_t expected = c.before.size() + c.while_waiting.size() + c.while_handling.size();
  std::vector<int> taken;
  bool waiting = false;
  bool handling = false;
  bool failed = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          while (taken.size() < expected) {
            bool found = false;
            for (auto& rx : receivers)
              if (auto value = rx.try_receive()) {
                taken.push_back(*value);
                found = true;
                break;
              }
            if (found) {
              handling = taken.size() == 1;
              for (int i = 0; i < 3; ++i)
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
              handling = false;
              continue;
            }
            std::vector<asio::awaitable<void>> waits;
            for (auto& rx : receivers)
              waits.push_back(runtime::async_wait_ready(rx));
            waiting = true;
            co_await first_of(std::move(waits));
            waiting = false;
          }
        } catch (...) {
          failed = true;
        }
      },
      asio::detached);
  int next = 0;
  auto offer = [&](const std::vector<std::size_t>& queues) {
    for (auto q : queues)
      ASSERT_TRUE(senders[q].try_send(next++));
  };
  offer(c.before);
  bool offered_waiting = c.while_waiting.empty();
  bool offered_handling = c.while_handling.empty();
  for (;;) {
    if (!offered_waiting && waiting) {
      offer(c.while_waiting);
      offered_waiting = true;
    }
    if (!offered_handling && handling) {
      offer(c.while_handling);
      offered_handling = true;
    }
    if (io.poll_one() > 0) continue;
    // Nothing can run: done, unless the loop just reached a point where the case offers more.
    if ((offered_waiting || !waiting) && (offered_handling || !handling)) break;
  }
  EXPECT_FALSE(failed);
  ASSERT_EQ(taken.size(), expected);
  std::sort(taken.begin(), taken.end());
  for (std::size_t i = 0; i < expected; ++i)
    EXPECT_EQ(taken[i], static_cast<int>(i));
}

INSTANTIATE_TEST_SUITE_P(Sources, ReadyWait,
                         ::testing::Values(ReadyCase{"one_waiting", {}, {1}, {}},
                                           ReadyCase{"two_at_once_waiting", {}, {0, 2}, {}},
                                           ReadyCase{"all_at_once_waiting", {}, {2, 1, 0}, {}},
                                           ReadyCase{"two_before_the_loop", {1, 2}, {}, {}},
                                           ReadyCase{"another_while_handling", {0}, {}, {2}},
                                           ReadyCase{"same_queue_while_handling", {1}, {}, {1}},
                                           ReadyCase{"two_while_handling", {}, {0}, {1, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The select's clock waits: a cancelled one ends without an exception and says it was not due.
TEST(SleepOrCancelled, ACancelledWaitReturnsFalseAndAWaitThatCameDueTrue) {
  runtime::ManualClock clock;
  asio::io_context io;
  std::optional<bool> due;
  std::optional<bool> cancelled;
  bool threw = false;
  Event wake(io.get_executor());
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          std::vector<asio::awaitable<void>> waits;
          // The clock and the slot are passed in: the coroutine outlives the lambda, so it must not capture them.
          waits.push_back([](runtime::ManualClock& c, std::optional<bool>& out) -> asio::awaitable<void> {
            out = co_await sleep_or_cancelled(c, c.now() + 5s);
          }(clock, cancelled));
          waits.push_back(wake.wait());
          co_await first_of(std::move(waits));
          due = co_await sleep_or_cancelled(clock, clock.now());
        } catch (...) {
          threw = true;
        }
      },
      asio::detached);
  io.poll();
  wake.notify();
  io.poll();
  EXPECT_FALSE(threw);
  EXPECT_EQ(cancelled, false);
  EXPECT_EQ(due, true);
}

}  // namespace
}  // namespace zorvane::session
