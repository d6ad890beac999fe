#include "app/session/room_timers.hpp"

#include <gtest/gtest.h>

namespace zorvane::session {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const MonoTime room_t0{seconds(1000)};

TEST(Silence, WithoutPingPongIsLoggedOnceAndTheRoomStays) {
  RoomTimers t(room_t0);
  EXPECT_EQ(t.check_silence(room_t0 + seconds(44)), RoomTimers::Silence::Fine);
  EXPECT_EQ(t.check_silence(room_t0 + seconds(45)), RoomTimers::Silence::LogOff);
  EXPECT_EQ(t.check_silence(room_t0 + seconds(90)), RoomTimers::Silence::Fine);
}

TEST(Silence, AfterAPongFortyFiveSecondsWithoutMessagesEndTheLoop) {
  RoomTimers t(room_t0);
  t.silence_detection = true;
  t.last_received = room_t0 + seconds(10);
  EXPECT_EQ(t.check_silence(room_t0 + seconds(54)), RoomTimers::Silence::Fine);
  EXPECT_EQ(t.check_silence(room_t0 + seconds(55)), RoomTimers::Silence::Expired);
  t.last_received = room_t0 + seconds(50);
  EXPECT_EQ(t.check_silence(room_t0 + seconds(55)), RoomTimers::Silence::Fine);
}

TEST(Keepalive, IsDueEveryThirtySeconds) {
  RoomTimers t(room_t0);
  EXPECT_FALSE(t.keepalive_due(room_t0 + milliseconds(29999)));
  EXPECT_TRUE(t.keepalive_due(room_t0 + seconds(30)));
}

TEST(Wake, TheEarliestOfTickKeepaliveAndSilenceLimit) {
  RoomTimers t(room_t0);
  EXPECT_EQ(t.next_wake(false), room_t0 + seconds(30));
  t.silence_detection = true;
  t.last_received = room_t0 - seconds(20);
  EXPECT_EQ(t.next_wake(false), room_t0 + seconds(25));
  EXPECT_EQ(t.next_wake(true), room_t0 + milliseconds(500));
}

}  // namespace
}  // namespace zorvane::session
