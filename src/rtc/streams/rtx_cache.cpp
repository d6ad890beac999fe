#include "rtc/streams/rtx_cache.hpp"

namespace zorvane::rtc {

void RetransmissionCache::set_limits(std::size_t max_packets, Duration max_age, std::optional<float> ratio_cap) {
  max_packets_ = max_packets;
  max_age_ = max_age;
  ratio_cap_ = ratio_cap;
}

void RetransmissionCache::on_sent(QueuedRtp&& packet, Instant now) {
  const std::size_t size = packet.payload.size();
  trim_window(now);
  note_sent(now, size, false);
  window_media_ += size;
  if (packet.nackable && max_packets_ > 0) {
    // The oldest goes first, so a full cache reuses its slot.
    while (cache_.size() >= max_packets_)
      cache_.pop_front();
    cache_.push_back({std::move(packet), now, std::nullopt});
    // A packet written after higher numbers (a relay forwarding an upstream repair on its own number) goes to its
    // place: a NACK is looked up by number from the highest, and a lower one at the end would hide the rest.
    for (std::size_t i = cache_.size() - 1; i > 0 && cache_[i - 1].packet.seq_ext > cache_[i].packet.seq_ext; --i)
      std::swap(cache_[i - 1], cache_[i]);
  }
  expire(now);
}

void RetransmissionCache::expire(Instant now) {
  while (!cache_.empty() && now - cache_.front().sent > max_age_)
    cache_.pop_front();
}

void RetransmissionCache::note_sent(Instant now, std::size_t bytes, bool rtx) {
  // Packets of one instant (a frame's, or a NACK's) share an entry: they leave the window together, and a burst
  // costs one entry, not one each.
  if (!window_.empty() && window_.back().at == now && window_.back().rtx == rtx) {
    window_.back().bytes += bytes;
    return;
  }
  window_.push_back({now, bytes, rtx});
}

void RetransmissionCache::trim_window(Instant now) {
  while (!window_.empty() && now - window_.front().at >= std::chrono::seconds(1)) {
    (window_.front().rtx ? window_rtx_ : window_media_) -= window_.front().bytes;
    window_.pop_front();
  }
}

std::size_t RetransmissionCache::on_nack(std::span<const std::uint16_t> seqs, Instant now, Duration spacing,
                                         std::size_t overhead) {
  expire(now);
  trim_window(now);
  std::size_t queued = 0;
  for (const std::uint16_t seq : seqs) {
    if (cache_.empty()) break;
    // The number nearest at or below the newest cached one.
    const std::uint64_t newest = cache_.back().packet.seq_ext;
    const std::uint64_t back = static_cast<std::uint16_t>(static_cast<std::uint16_t>(newest) - seq);
    if (back > newest) continue;
    const std::uint64_t want = newest - back;
    const std::size_t at = index_of(want);
    if (at == cache_.size() || cache_[at].packet.seq_ext != want) continue;
    Cached& c = cache_[at];
    // Kept in order of number, a late packet can stay past the age limit behind a younger one.
    if (now - c.sent > max_age_) continue;
    if (c.resent && now - *c.resent < spacing) continue;
    const std::size_t size = c.packet.payload.size() + overhead;
    if (ratio_cap_ && static_cast<double>(window_rtx_ + size) > *ratio_cap_ * static_cast<double>(window_media_))
      continue;
    c.resent = now;
    note_sent(now, size, true);
    window_rtx_ += size;
    pending_.push_back({c.packet});
    ++queued;
  }
  return queued;
}

std::size_t RetransmissionCache::index_of(std::uint64_t seq_ext) const {
  std::size_t lo = 0;
  std::size_t hi = cache_.size();
  while (lo < hi) {
    const std::size_t probe = lo + (hi - lo) / 2;
    if (cache_[probe].packet.seq_ext < seq_ext)
      lo = probe + 1;
    else
      hi = probe;
  }
  return lo;
}

std::optional<Retransmission> RetransmissionCache::pop() {
  if (pending_.empty()) return std::nullopt;
  auto r = std::move(pending_.front());
  pending_.pop_front();
  return r;
}

}  // namespace zorvane::rtc
