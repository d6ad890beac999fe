#include "app/runtime/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zorvane::runtime {
namespace {

using namespace std::chrono_literals;

// The order in which waiters were woken, and the tickets they were handed.
struct Woken {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<WakeTicket> tickets;

  ClockWaiter as(int name) {
    return ClockWaiter{[this, name](WakeTicket ticket) {
                         std::lock_guard lock(mutex);
                         order.push_back(name);
                         tickets.push_back(std::move(ticket));
                       },
                       {}};
  }
  std::vector<int> seen() {
    std::lock_guard lock(mutex);
    return order;
  }
};

TEST(ManualClock, AdvanceWakesTheDueWaitersEarliestFirst) {
  ManualClock clock;
  Woken woken;
  auto late = clock.wake_at(clock.now() + 5s, woken.as(5));
  auto early = clock.wake_at(clock.now() + 2s, woken.as(2));
  auto never = clock.wake_at(clock.now() + 9s, woken.as(9));
  EXPECT_FALSE(late.in_real_time());
  clock.advance(1s);
  EXPECT_TRUE(woken.seen().empty());
  clock.advance(4s);
  EXPECT_EQ(woken.seen(), (std::vector<int>{2, 5}));
  clock.advance(1s);
  EXPECT_EQ(woken.seen(), (std::vector<int>{2, 5}));
}

TEST(ManualClock, ADeadlineThatHasPassedWakesAtOnce) {
  ManualClock clock;
  Woken woken;
  auto wait = clock.wake_at(clock.now(), woken.as(1));
  EXPECT_EQ(woken.seen(), std::vector<int>{1});
}

TEST(ManualClock, ADroppedRegistrationIsNeverWoken) {
  ManualClock clock;
  Woken woken;
  std::optional<DeadlineWait> wait = clock.wake_at(clock.now() + 1s, woken.as(1));
  wait.reset();
  clock.advance(2s);
  EXPECT_TRUE(woken.seen().empty());
  EXPECT_TRUE(clock.wait_until_idle(0, 1ms));
}

TEST(ManualClock, IdleOnceEveryWokenWaiterGaveItsTicketBack) {
  ManualClock clock;
  Woken woken;
  auto wait = clock.wake_at(clock.now() + 1s, woken.as(1));
  EXPECT_TRUE(clock.wait_until_idle(1, 1ms));
  clock.advance(1s);
  EXPECT_FALSE(clock.wait_until_idle(0, 1ms));
  std::atomic<bool> returned{false};
  std::thread waiter([&] { returned = clock.wait_until_idle(0, 30s); });
  {
    std::lock_guard lock(woken.mutex);
    woken.tickets.clear();
  }
  waiter.join();
  EXPECT_TRUE(returned);
}

TEST(ManualClock, IdleAsksEveryWaiterThatCanSettleAndWaitsForItsTicket) {
  ManualClock clock;
  std::mutex mutex;
  std::vector<WakeTicket> asked;
  auto wait = clock.wake_at(clock.now() + 1s, ClockWaiter{[](WakeTicket) {},
                                                          [&](WakeTicket ticket) {
                                                            std::lock_guard lock(mutex);
                                                            asked.push_back(std::move(ticket));
                                                          }});
  EXPECT_FALSE(clock.wait_until_idle(1, 1ms)) << "the waiter's thread has not settled";
  std::atomic<bool> done{false};
  std::atomic<bool> idle{false};
  std::thread test([&] {
    idle = clock.wait_until_idle(1, 30s);
    done = true;
  });
  // The waiter's thread: it answers each request once it has nothing ready.
  while (!done) {
    {
      std::lock_guard lock(mutex);
      asked.clear();
    }
    std::this_thread::yield();
  }
  test.join();
  EXPECT_TRUE(idle);
}

TEST(ManualClock, IdleWithWaitersOnceThatManyAreRegistered) {
  ManualClock clock;
  std::optional<DeadlineWait> wait;
  std::thread registers([&] {
    std::this_thread::yield();
    wait = clock.wake_at(clock.now() + 1s, ClockWaiter{[](WakeTicket) {}, {}});
  });
  EXPECT_TRUE(clock.wait_until_idle(1, 30s));
  registers.join();
  EXPECT_FALSE(clock.wait_until_idle(2, 1ms));
}

TEST(ManualClock, RegistrationsAndTicketsMayOutliveTheClock) {
  std::optional<DeadlineWait> wait;
  WakeTicket kept;
  {
    ManualClock clock;
    wait = clock.wake_at(clock.now() + 1s, ClockWaiter{[&](WakeTicket ticket) { kept = std::move(ticket); }, {}});
    clock.advance(1s);
  }
  EXPECT_TRUE(static_cast<bool>(kept));
  kept = WakeTicket{};
  wait.reset();
}

TEST(SystemClock, ArrangesNothingSinceRealTimePassesByItself) {
  bool called = false;
  auto wait = system_clock().wake_at(system_clock().now() - 1s, ClockWaiter{[&](WakeTicket) { called = true; }, {}});
  EXPECT_TRUE(wait.in_real_time());
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace zorvane::runtime
