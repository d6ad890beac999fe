#include "rtc/streams/streams.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zorvane::rtc {

StreamTx::StreamTx(Mid mid, std::optional<Rid> rid, std::uint32_t ssrc, std::optional<std::uint32_t> rtx_ssrc,
                   std::vector<std::uint8_t> payload_types, std::shared_ptr<const bool> keyed,
                   std::size_t rtx_cache_packets)
    : mid_(mid),
      rid_(rid),
      ssrc_(ssrc),
      rtx_ssrc_(rtx_ssrc),
      payload_types_(std::move(payload_types)),
      keyed_(std::move(keyed)),
      rtx_max_packets_(rtx_cache_packets) {}

Result<void> StreamTx::write_rtp(std::uint8_t pt, std::uint64_t seq, std::uint32_t timestamp, Instant wallclock,
                                 bool marker, const ExtensionValues& ext, bool nackable, SharedBytes payload) {
  if (!*keyed_) return fail(Error::Kind::State, "media written before the connection is up");
  if (std::find(payload_types_.begin(), payload_types_.end(), pt) == payload_types_.end())
    return fail(Error::Kind::Rtp, fmt::format("payload type {} is not negotiated for mid {}", pt, mid_));
  queued_bytes_ += payload.size();
  queue_.push_back(QueuedRtp{pt, static_cast<std::uint16_t>(seq), timestamp, marker, nackable, ext, std::move(payload),
                             wallclock, wallclock});
  return {};
}

void StreamTx::set_rtx_cache(std::size_t max_packets, Duration max_age, std::optional<float> ratio_cap) {
  rtx_max_packets_ = max_packets;
  rtx_max_age_ = max_age;
  rtx_ratio_cap_ = ratio_cap;
}

QueueSnapshot StreamTx::queue() const {
  QueueSnapshot s;
  s.queued_bytes = queued_bytes_;
  s.packets = queue_.size();
  if (!queue_.empty()) s.oldest_unsent = queue_.front().enqueued;
  return s;
}

std::optional<QueuedRtp> StreamTx::pop() {
  if (queue_.empty()) return std::nullopt;
  auto p = std::move(queue_.front());
  queue_.pop_front();
  queued_bytes_ -= p.payload.size();
  return p;
}

void StreamTx::on_sent(std::size_t bytes) {
  ++packets_sent_;
  bytes_sent_ += bytes;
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

void StreamRx::request_keyframe(KeyframeKind kind) {
  // FIR asks more than PLI: keep the stronger request when both are made before the next RTCP.
  if (!keyframe_ || kind == KeyframeKind::Fir) keyframe_ = kind;
}

std::optional<KeyframeKind> StreamRx::take_keyframe_request() {
  auto k = keyframe_;
  keyframe_.reset();
  return k;
}

std::optional<std::uint64_t> StreamRx::accept(std::uint16_t seq, std::size_t bytes) {
  const auto ext = seq_.extend(seq);
  if (!register_.record(ext)) return std::nullopt;
  ++packets_;
  bytes_ += bytes;
  return ext;
}

}  // namespace zorvane::rtc
