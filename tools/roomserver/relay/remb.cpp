#include "relay/remb.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace zorvane::roomserver::relay {

RembPolicy::RembPolicy(std::vector<std::uint32_t> rung_kbps, std::uint32_t audio_kbps,
                       std::optional<std::uint32_t> cap_kbps)
    : rungs_(std::move(rung_kbps)), audio_kbps_(audio_kbps), cap_kbps_(cap_kbps) {}

double RembPolicy::host_terms(double link_bps) const {
  const double video = std::max(0.0, link_bps - audio_kbps_ * 1000.0);
  const double sum = std::accumulate(rungs_.begin(), rungs_.end(), 0.0);
  if (rungs_.empty() || sum <= 0) return video;
  return video * rungs_.front() / sum;
}

std::uint64_t RembPolicy::value(std::optional<double> uplink_bps, bool clean) const {
  const double top = rungs_.empty() ? 0.0 : rungs_.front() * 1000.0;
  const double cap = cap_kbps_ ? host_terms(*cap_kbps_ * 1000.0) : INFINITY;
  // Without an estimate the host keeps its configured rates, under the cap; it never sends above them, so
  // more room than that is not worth telling.
  double v = uplink_bps ? host_terms(*uplink_bps) : top;
  if (top > 0) v = std::min(v, top);
  if (clean) v = std::max(v, top);
  v = std::min(v, cap);
  if (!std::isfinite(v)) v = top;
  return static_cast<std::uint64_t>(std::max(v, 0.0));
}

std::optional<std::uint64_t> RembPolicy::update(rtc::Instant now, std::optional<double> uplink_bps, bool overusing,
                                                float loss, std::optional<double> incoming_bps) {
  if (!overusing) {
    overuse_since_.reset();
  } else if (!overuse_since_) {
    overuse_since_ = now;
  }
  const bool sustained = overuse_since_ && now - *overuse_since_ >= kSustained;
  if (sustained || loss >= kHeavyLoss) last_trouble_ = now;
  if (loss >= kHeavyLoss && incoming_bps) {
    const double carried = *incoming_bps * (1.0 - 0.5 * static_cast<double>(loss));
    uplink_bps = uplink_bps ? std::min(*uplink_bps, carried) : carried;
  }
  const bool clean = !last_trouble_ || now - *last_trouble_ >= kCleanAfter;
  const std::uint64_t v = value(uplink_bps, clean);
  const bool due = !last_sent_at_ || now - *last_sent_at_ >= kInterval;
  const bool fall = last_sent_at_ && static_cast<double>(v) < static_cast<double>(last_sent_) * (1.0 - kFall);
  if (!due && !fall) return std::nullopt;
  last_sent_at_ = now;
  last_sent_ = v;
  return v;
}

std::optional<rtc::Instant> RembPolicy::next_due() const {
  if (!last_sent_at_) return std::nullopt;
  return *last_sent_at_ + kInterval;
}

}  // namespace zorvane::roomserver::relay
