#pragma once
// The periodic look at every watched stream: pings, frame rates, colour, stalls, playout delay, lip sync,
// bit rates, bus messages and the receive telemetry.
#include <vector>

#include "app/session/context.hpp"

namespace zorvane::session {

// The whole pass; run on the housekeeping tick.
void supervise_reception(SessionContext& ctx);

// Drops the own control asks that are answered, unwatched, 60 s old or without an instant.
void prune_control_asks(SessionContext& ctx, MonoTime now, const std::vector<SessionId>& watched);

}  // namespace zorvane::session
