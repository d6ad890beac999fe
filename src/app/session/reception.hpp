#pragma once
// The periodic look at every watched stream: pings, frame rates, colour, stalls, playout delay, lip sync,
// bit rates, bus messages and the receive telemetry.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/session/context.hpp"

namespace zorvane::session {

// The whole pass; run on the housekeeping tick.
void supervise_reception(SessionContext& ctx);

struct ReceiveRates {
  std::uint64_t video_bps = 0;
  std::uint64_t audio_bps = 0;
};

// The receive bit rates since the mark once at least 0.9 s have passed, and the mark moved to now; none before.
// The mark stays put in between, so a tick every 500 ms still measures whole windows.
std::optional<ReceiveRates> take_receive_rates(MonoTime& mark_at, std::uint64_t& video_mark, std::uint64_t& audio_mark,
                                               std::uint64_t video_bytes, std::uint64_t audio_bytes, MonoTime now);

// Drops the own control asks that are answered, unwatched, 60 s old or without an instant.
void prune_control_asks(SessionContext& ctx, MonoTime now, const std::vector<SessionId>& watched);

}  // namespace zorvane::session
