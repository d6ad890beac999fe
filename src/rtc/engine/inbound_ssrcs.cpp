#include "rtc/engine/inbound_ssrcs.hpp"

#include <algorithm>

namespace zorvane::rtc {

void InboundSsrcs::announce(std::uint32_t ssrc) {
  if (!announced(ssrc)) announced_.push_back(ssrc);
  std::erase_if(held_, [&](const Held& h) { return h.ssrc == ssrc; });
}

bool InboundSsrcs::announced(std::uint32_t ssrc) const {
  return std::find(announced_.begin(), announced_.end(), ssrc) != announced_.end();
}

const InboundSsrcs::Held* InboundSsrcs::find(std::uint32_t ssrc) const {
  for (const auto& h : held_)
    if (h.ssrc == ssrc) return &h;
  return nullptr;
}

std::optional<std::size_t> InboundSsrcs::reclaimable(Instant now) const {
  if (held_.empty()) return std::nullopt;
  std::size_t quietest = 0;
  for (std::size_t i = 1; i < held_.size(); ++i)
    if (held_[i].last < held_[quietest].last) quietest = i;
  if (now - held_[quietest].last < kIdle) return std::nullopt;
  return quietest;
}

bool InboundSsrcs::admits(std::uint32_t ssrc, Instant now) const {
  if (announced(ssrc) || find(ssrc) != nullptr || held_.size() < kMaxUnannounced) return true;
  return reclaimable(now).has_value();
}

std::optional<std::uint32_t> InboundSsrcs::authenticated(std::uint32_t ssrc, Instant now) {
  if (announced(ssrc)) return std::nullopt;
  for (auto& h : held_) {
    if (h.ssrc != ssrc) continue;
    h.last = std::max(h.last, now);
    return std::nullopt;
  }
  std::optional<std::uint32_t> evicted;
  if (held_.size() >= kMaxUnannounced) {
    // admits() said yes, so a place is there to take; a caller that skipped it still never grows past the cap.
    const auto at = reclaimable(now).value_or(0);
    evicted = held_[at].ssrc;
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  held_.push_back(Held{ssrc, now});
  return evicted;
}

}  // namespace zorvane::rtc
