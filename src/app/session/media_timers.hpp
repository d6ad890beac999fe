#pragma once
// Three time rules of the session's media records, each over whole elapsed seconds: refused input answered and
// reported at a bounded rate, direct viewer legs that never came up, and watches of a host who went away.
#include <cstdint>
#include <utility>
#include <vector>

#include "app/session/context.hpp"
#include "app/session/live_transmission.hpp"

namespace zorvane::session::live {

// (accept, report) for one more refusal of that viewer's input; each taken one moves its instant to `now`.
std::pair<bool, bool> throttle_window(RefusalWindow& window, MonoTime now);

// The epochs of the legs that carried no media 10 s or more after they began, in leg order.
std::vector<std::uint64_t> idle_viewer_leg_ids(const std::vector<ViewerLeg>& legs, MonoTime now);

}  // namespace zorvane::session::live

namespace zorvane::session {

// Takes the parked watches 150 s or more old out of `parked`, in their order; the rest stay in theirs.
std::vector<ParkedWatch> take_expired_parked_watches(std::vector<ParkedWatch>& parked, MonoTime now);

}  // namespace zorvane::session
