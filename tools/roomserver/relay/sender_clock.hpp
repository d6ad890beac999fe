#pragma once
#include <cstdint>
#include <optional>

#include "rtc/base/error.hpp"
#include "rtc/engine/event.hpp"

namespace zorvane::roomserver::relay {

// The relay's own reports place each forwarded packet where the host's reports place it, moved onto the relay's
// clock by one offset per publishing leg, so audio and video stay as much in sync as the host had them.
class SenderClock {
 public:
  // The relay-clock instant of `timestamp` by the host's last report of its stream; `arrival` until the host
  // has sent its first report.
  rtc::Instant place(const std::optional<rtc::SenderInfo>& report, std::uint32_t timestamp, std::uint32_t clock,
                     rtc::Instant arrival);

 private:
  // Relay clock minus host clock, in nanoseconds, fixed by the first report.
  std::optional<std::int64_t> offset_ns_;
};

}  // namespace zorvane::roomserver::relay
