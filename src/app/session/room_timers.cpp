#include "app/session/room_timers.hpp"

#include <algorithm>

namespace zorvane::session {

RoomTimers::Silence RoomTimers::check_silence(MonoTime now) {
  if (now - last_received < kSilenceLimit) return Silence::Fine;
  if (silence_detection) return Silence::Expired;
  if (silence_off_logged) return Silence::Fine;
  silence_off_logged = true;
  return Silence::LogOff;
}

MonoTime RoomTimers::next_wake(bool tick_needed) const {
  MonoTime at = last_ping + kPingInterval;
  if (tick_needed) at = std::min(at, last_tick + kTickInterval);
  if (silence_detection) at = std::min(at, last_received + kSilenceLimit);
  return at;
}

}  // namespace zorvane::session
