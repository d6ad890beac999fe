#include "rtc/streams/receive_register.hpp"

#include <algorithm>

namespace zorvane::rtc {

void NackTracker::on_arrival(Instant now, std::uint64_t seq, std::optional<std::uint64_t> previous_max) {
  missing_.erase(seq);
  const std::uint64_t oldest_kept = seq >= window_ ? seq - window_ + 1 : 0;
  if (previous_max && seq > *previous_max + 1) {
    for (std::uint64_t s = std::max(*previous_max + 1, oldest_kept); s < seq; ++s)
      missing_.emplace(s, Missing{now, std::nullopt, 0});
  }
  // Numbers the register no longer covers cannot be told from new ones: forget them.
  while (!missing_.empty() && missing_.begin()->first < oldest_kept && previous_max && seq > *previous_max)
    missing_.erase(missing_.begin());
}

namespace {
Duration spacing_of(std::optional<Duration> rtt) {
  // Without a round-trip estimate, a conservative one.
  return std::max(rtt.value_or(std::chrono::milliseconds(100)), NackTracker::kMinSpacing);
}
}  // namespace

std::vector<std::uint64_t> NackTracker::due(Instant now, std::optional<Duration> rtt) {
  const Duration spacing = spacing_of(rtt);
  std::vector<std::uint64_t> out;
  for (auto it = missing_.begin(); it != missing_.end();) {
    auto& m = it->second;
    if (now - m.detected > kMaxAge || (m.tries >= kMaxTries && now - *m.last_sent >= spacing)) {
      it = missing_.erase(it);
      continue;
    }
    const bool ready =
        m.tries < kMaxTries && (m.last_sent ? now - *m.last_sent >= spacing : now - m.detected >= kReorderWait);
    if (ready) {
      out.push_back(it->first);
      m.last_sent = now;
      ++m.tries;
    }
    ++it;
  }
  return out;
}

std::optional<Instant> NackTracker::next_due(std::optional<Duration> rtt) const {
  const Duration spacing = spacing_of(rtt);
  std::optional<Instant> next;
  for (const auto& [seq, m] : missing_) {
    if (m.tries >= kMaxTries) continue;
    const Instant at = m.last_sent ? *m.last_sent + spacing : m.detected + kReorderWait;
    if (!next || at < *next) next = at;
  }
  return next;
}

bool ReceiveRegister::record(std::uint64_t seq) {
  const std::size_t n = bits_.size();
  if (!max_) {
    max_ = seq;
    bits_[seq % n] = true;
    return true;
  }
  if (seq > *max_) {
    // Clear the slots the window slides over.
    const std::uint64_t advance = seq - *max_;
    for (std::uint64_t i = 1; i <= std::min<std::uint64_t>(advance, n); ++i)
      bits_[(*max_ + i) % n] = false;
    max_ = seq;
    bits_[seq % n] = true;
    return true;
  }
  if (*max_ - seq >= n) return false;
  if (bits_[seq % n]) return false;
  bits_[seq % n] = true;
  return true;
}

}  // namespace zorvane::rtc
