#pragma once
#include <cstdint>
#include <string>

#include "app/runtime/clock.hpp"

namespace zorvane::telemetry_log {

// The UTC date and time of `time` as YYYYMMDD-HHMMSS (proleptic Gregorian calendar, fractions dropped, a time
// before the UNIX epoch counts as the epoch).
std::string utc_stamp(runtime::WallTime time);

// Whole milliseconds since the UNIX epoch; 0 before it.
std::uint64_t unix_millis(runtime::WallTime time);

}  // namespace zorvane::telemetry_log
