#include "app/session/media_timers.hpp"

#include <chrono>

namespace zorvane::session {
namespace {

std::chrono::seconds elapsed(MonoTime since, MonoTime now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - since);
}

}  // namespace

namespace live {

std::pair<bool, bool> throttle_window(RefusalWindow& window, MonoTime now) {
  const bool accept = !window.last_accepted || elapsed(*window.last_accepted, now) >= std::chrono::seconds(1);
  if (accept) window.last_accepted = now;
  const bool report = !window.last_reported || elapsed(*window.last_reported, now) >= std::chrono::seconds(30);
  if (report) window.last_reported = now;
  return {accept, report};
}

std::vector<std::uint64_t> idle_viewer_leg_ids(const std::vector<ViewerLeg>& legs, MonoTime now) {
  std::vector<std::uint64_t> out;
  for (const auto& leg : legs) {
    if (leg.media_reported || leg.no_response_reported) continue;
    if (elapsed(leg.created, now) > std::chrono::seconds(9)) out.push_back(leg.epoch);
  }
  return out;
}

}  // namespace live

std::vector<ParkedWatch> take_expired_parked_watches(std::vector<ParkedWatch>& parked, MonoTime now) {
  std::vector<ParkedWatch> expired;
  std::vector<ParkedWatch> kept;
  for (auto& p : parked) {
    if (elapsed(p.parked_at, now) >= kParkedWatchWait) {
      expired.push_back(std::move(p));
    } else {
      kept.push_back(std::move(p));
    }
  }
  parked = std::move(kept);
  return expired;
}

}  // namespace zorvane::session
