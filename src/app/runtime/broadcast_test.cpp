#include "app/runtime/broadcast.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/runtime/slot.hpp"

namespace zorvane::runtime {
namespace {

struct State {
  int members = 0;
  std::string room;
};

TEST(Broadcast, EveryWriteBumpsTheVersionByTwoAndReadersSeeTheChange) {
  auto [writer, reader] = make_broadcast(State{});
  EXPECT_EQ(reader.version(), 0u);
  EXPECT_FALSE(reader.has_changed());

  writer.send(State{2, "sala"});
  EXPECT_EQ(reader.version(), 2u);
  EXPECT_TRUE(reader.has_changed());
  auto copy = reader.copy();
  EXPECT_EQ(copy.members, 2);
  EXPECT_EQ(copy.room, "sala");
  EXPECT_FALSE(reader.has_changed());

  writer.modify([](State& s) { ++s.members; });
  EXPECT_EQ(reader.version(), 4u);
  EXPECT_TRUE(reader.has_changed());
  EXPECT_EQ(reader.read([](const State& s) { return s.members; }), 3);
  EXPECT_TRUE(reader.has_changed());  // reading in place does not mark the version seen
}

TEST(Broadcast, ReadersKeepTheirOwnSeenVersion) {
  auto [writer, first] = make_broadcast(0);
  auto second = first;
  writer.send(1);
  (void)first.copy();
  EXPECT_FALSE(first.has_changed());
  EXPECT_TRUE(second.has_changed());
  auto late = writer.subscribe();
  EXPECT_TRUE(late.has_changed());
}

TEST(Broadcast, WakeHooksRunAfterEachWrite) {
  auto [writer, reader] = make_broadcast(0);
  int from_reader = 0;
  int from_writer = 0;
  reader.add_wake_hook([&] { ++from_reader; });
  writer.add_wake_hook([&] { ++from_writer; });
  writer.send(1);
  writer.modify([](int& v) { v += 1; });
  EXPECT_EQ(from_reader, 2);
  EXPECT_EQ(from_writer, 2);
}

TEST(Broadcast, ReaderOnAnotherThreadSeesWritesInOrder) {
  auto [writer, reader] = make_broadcast(0);
  constexpr int kWrites = 20000;
  std::atomic<bool> monotonic{true};
  std::thread watcher([&, reader]() mutable {
    int last = 0;
    std::uint64_t last_version = 0;
    while (last < kWrites) {
      auto version = reader.version();
      int value = reader.copy();
      if (value < last || version < last_version) monotonic = false;
      last = value;
      last_version = version;
    }
  });
  for (int i = 1; i <= kWrites; ++i)
    writer.send(i);
  watcher.join();
  EXPECT_TRUE(monotonic);
  EXPECT_EQ(reader.version(), std::uint64_t{2 * kWrites});
}

TEST(Broadcast, DroppingTheWriterClosesAndWakesAWaitingReader) {
  auto [writer, reader] = make_broadcast(0);
  writer.send(7);
  (void)reader.copy();
  std::atomic<bool> woke{false};
  std::thread waiter([&, reader]() mutable { woke = reader.wait_changed(std::chrono::seconds(30)); });
  { auto gone = std::move(writer); }
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_TRUE(reader.is_closed());
  EXPECT_EQ(reader.version(), 3u);
  EXPECT_EQ(reader.copy(), 7);
}

TEST(Broadcast, AClonedWriterKeepsTheStateOpenUntilTheLastGoes) {
  auto [writer, reader] = make_broadcast(0);
  auto second = writer.clone();
  { auto gone = std::move(writer); }
  EXPECT_FALSE(reader.is_closed());
  second.send(5);
  EXPECT_EQ(reader.copy(), 5);
  EXPECT_EQ(reader.version(), 2u);
  { auto gone = std::move(second); }
  EXPECT_TRUE(reader.is_closed());
}

TEST(Broadcast, WaitChangedReturnsForAWriteFromAnotherThread) {
  auto [writer, reader] = make_broadcast(0);
  EXPECT_FALSE(reader.wait_changed(std::chrono::milliseconds(1)));
  std::thread producer([&] { writer.send(1); });
  EXPECT_TRUE(reader.wait_changed(std::chrono::seconds(30)));
  producer.join();
  EXPECT_EQ(reader.copy(), 1);
  EXPECT_FALSE(reader.is_closed());
}

TEST(Slot, NewValueReplacesAnUnreadOne) {
  Slot<std::string> slot;
  int wakes = 0;
  slot.set_wake_hook([&] { ++wakes; });
  EXPECT_FALSE(slot.put("zorvane://join?room=a"));
  EXPECT_TRUE(slot.put("show"));
  EXPECT_TRUE(slot.has_value());
  EXPECT_EQ(slot.take(), std::optional<std::string>("show"));
  EXPECT_EQ(slot.take(), std::nullopt);
  EXPECT_FALSE(slot.put("show"));  // the old one was taken
  EXPECT_EQ(wakes, 3);
}

}  // namespace
}  // namespace zorvane::runtime
