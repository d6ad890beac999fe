#pragma once
// The one-line summary under a received feed's title in the diagnostics sheet.
#include <cstdint>
#include <string>

#include "app/session/shared_state.hpp"

namespace zorvane::ui::room {

// A frame rate rounded to the nearest whole number: negatives and NaN give 0, values past the u32 range its
// maximum.
std::uint32_t rounded_rate(float fps);

// Size and rate, bit rate, codec and, for a controlled stream, the control channel's round trip and input
// latency, joined with " · "; empty when nothing is known.
std::string feed_subtitle(const session::MemberView& view);

}  // namespace zorvane::ui::room
