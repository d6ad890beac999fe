#include "app/runtime/queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <numeric>
#include <thread>
#include <vector>

#include "app/runtime/queue_async.hpp"
#include "app/runtime/thread.hpp"
#include "app/runtime/worker.hpp"

namespace zorvane::runtime {
namespace {

TEST(Queue, FullBoundedQueueHandsTheValueBack) {
  auto [tx, rx] = bounded<int>(2);
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx.try_send(2));
  auto third = tx.try_send(3);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().why, SendFailure::Full);
  EXPECT_EQ(third.error().value, 3);

  EXPECT_EQ(rx.try_receive().value(), 1);
  ASSERT_TRUE(tx.try_send(4));
  EXPECT_EQ(rx.try_receive().value(), 2);
  EXPECT_EQ(rx.try_receive().value(), 4);
  EXPECT_EQ(rx.try_receive().error(), ReceiveFailure::Empty);
}

TEST(Queue, ReceiverSeesClosedOnlyAfterDrainingWhatTheLastSenderLeft) {
  auto [tx, rx] = bounded<std::string>(4);
  auto copy = tx;
  ASSERT_TRUE(copy.try_send("a"));
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_receive().value(), "a");
  EXPECT_EQ(rx.try_receive().error(), ReceiveFailure::Empty);  // one sender is still there
  ASSERT_TRUE(copy.try_send("b"));
  ASSERT_TRUE(copy.try_send("c"));
  { auto gone = std::move(copy); }
  EXPECT_EQ(rx.receive().value(), "b");
  EXPECT_EQ(rx.receive().value(), "c");
  EXPECT_EQ(rx.receive().error(), ReceiveFailure::Closed);
}

TEST(Queue, SendersFailOnceTheReceiverIsGone) {
  auto [tx, rx] = unbounded<int>();
  ASSERT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto r = tx.try_send(7);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().why, SendFailure::Closed);
  EXPECT_EQ(tx.send(8).error().why, SendFailure::Closed);
}

TEST(Queue, BlockingSendWaitsForRoomAndKeepsOrder) {
  auto [tx, rx] = bounded<int>(1);
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 100; ++i)
      ASSERT_TRUE(tx.send(i));
  });
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(rx.receive().value(), i);
  producer.join();
  EXPECT_EQ(rx.receive().error(), ReceiveFailure::Closed);
}

TEST(Queue, BlockedSenderIsReleasedWhenTheReceiverCloses) {
  auto [tx, rx] = bounded<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  std::atomic<bool> closed_seen{false};
  std::thread producer([&, tx = std::move(tx)]() mutable {
    auto r = tx.send(2);  // waits: the queue is full
    closed_seen = !r && r.error().why == SendFailure::Closed;
  });
  rx.close();
  producer.join();
  EXPECT_TRUE(closed_seen);
}

TEST(Queue, ReceiveUntilFollowsTheVirtualClock) {
  ManualClock clock;
  auto [tx, rx] = bounded<int>(4);

  auto deadline = clock.now() + std::chrono::seconds(5);
  std::expected<int, ReceiveFailure> got = 0;
  std::thread waiter([&] { got = rx.receive_until(deadline, clock); });
  clock.advance(std::chrono::seconds(4));
  ASSERT_TRUE(tx.try_send(9));
  waiter.join();
  EXPECT_EQ(got, 9);

  deadline = clock.now() + std::chrono::seconds(5);
  std::thread second([&] { got = rx.receive_until(deadline, clock); });
  clock.advance(std::chrono::seconds(5));
  second.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ReceiveFailure::Timeout);

  ASSERT_TRUE(tx.try_send(10));
  EXPECT_EQ(rx.receive_until(clock.now(), clock).value(), 10);  // a waiting value wins over an expired deadline
}

TEST(Queue, ConcurrentTrySendCountsEveryDropOfAStalledQueue) {
  constexpr int kProducers = 4;
  constexpr int kEach = 1000;
  auto [tx, rx] = bounded<int>(1024);
  std::atomic<int> dropped{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, tx]() mutable {
      for (int i = 0; i < kEach; ++i) {
        if (!tx.try_send(i)) ++dropped;
      }
    });
  }
  for (auto& t : producers)
    t.join();
  EXPECT_EQ(dropped.load(), kProducers * kEach - 1024);
  int queued = 0;
  while (rx.try_receive())
    ++queued;
  EXPECT_EQ(queued, 1024);
}

TEST(Queue, UnboundedQueueNeverFills) {
  auto [tx, rx] = unbounded<int>();
  for (int i = 0; i < 20000; ++i)
    ASSERT_TRUE(tx.try_send(i));
  for (int i = 0; i < 20000; ++i)
    ASSERT_EQ(rx.try_receive().value(), i);
}

// Many plain threads feed one coroutine on its own runtime thread; every value arrives once and in each
// producer's order.
TEST(Queue, CrossThreadDeliveryIntoARuntime) {
  constexpr int kProducers = 4;
  constexpr int kEach = 5000;
  auto [tx, rx] = bounded<std::pair<int, int>>(64);
  std::vector<int> next(kProducers, 0);
  std::atomic<bool> in_order{true};
  std::atomic<long> count{0};

  auto consumer = spawn("queue-consumer", [&, rx = std::move(rx)]() mutable {
    run_runtime(RuntimeFailure{spdlog::level::err, "zorvane_app::test", "runtime", {}},
                [&](asio::io_context&) -> asio::awaitable<void> {
                  while (auto item = co_await rx.async_receive()) {
                    auto [producer, value] = *item;
                    if (next[producer] != value) in_order = false;
                    next[producer] = value + 1;
                    ++count;
                  }
                });
  });
  ASSERT_TRUE(consumer);

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, tx]() mutable {
      for (int i = 0; i < kEach; ++i) {
        if (i % 2 == 0) {
          ASSERT_TRUE(tx.send({p, i}));
        } else {
          auto item = std::pair{p, i};
          while (true) {
            auto r = tx.try_send(item);
            if (r) break;
            ASSERT_EQ(r.error().why, SendFailure::Full);
            std::this_thread::yield();
          }
        }
      }
    });
  }
  for (auto& t : producers)
    t.join();
  { auto last = std::move(tx); }  // closing the queue ends the consumer's task
  consumer->join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(count.load(), long{kProducers} * kEach);
}

TEST(Queue, AsyncReceiveEndsWhenTheQueueCloses) {
  auto [tx, rx] = unbounded<int>();
  bool ended = false;
  std::thread closer;
  run_runtime(RuntimeFailure{spdlog::level::err, "zorvane_app::test", "runtime", {}},
              [&](asio::io_context&) -> asio::awaitable<void> {
                closer = std::thread([tx = std::move(tx)]() mutable { ASSERT_TRUE(tx.try_send(5)); });
                EXPECT_EQ(co_await rx.async_receive(), std::optional<int>(5));
                EXPECT_EQ(co_await rx.async_receive(), std::nullopt);
                ended = true;
              });
  closer.join();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace zorvane::runtime
