#pragma once
#include <chrono>

#include "app/runtime/clock.hpp"

// The room loop's own clocks: keepalive, silence detection, the housekeeping tick and the timer's deadline.
namespace zorvane::session {

using runtime::MonoTime;

inline constexpr std::chrono::seconds kPingInterval{30};
inline constexpr std::chrono::seconds kSilenceLimit{45};
inline constexpr std::chrono::milliseconds kTickInterval{500};
inline constexpr std::chrono::seconds kSendLimit{5};

struct RoomTimers {
  explicit RoomTimers(MonoTime start)
      : last_tick(start), last_ping(start), last_received(start), wake_at(start + std::chrono::seconds(1)) {}

  MonoTime last_tick;
  MonoTime last_ping;
  MonoTime last_received;
  MonoTime wake_at;
  bool silence_detection = false;
  bool silence_off_logged = false;

  enum class Silence { Fine, LogOff, Expired };

  // Expired when nothing arrived for 45 s once a Ping or Pong was seen; LogOff once per loop without one.
  Silence check_silence(MonoTime now);

  // At least 30 whole seconds since the last keepalive.
  bool keepalive_due(MonoTime now) const { return now - last_ping >= kPingInterval; }

  // At least 500 ms since the last housekeeping tick.
  bool tick_due(MonoTime now) const { return now - last_tick >= kTickInterval; }

  // The next instant the timer must fire: the earliest of the tick (only while `tick_needed`), the keepalive and,
  // with silence detection on, the silence limit.
  MonoTime next_wake(bool tick_needed) const;
};

}  // namespace zorvane::session
