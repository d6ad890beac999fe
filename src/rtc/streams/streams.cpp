#include "rtc/streams/streams.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "rtc/base/random.hpp"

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
      rtx_max_packets_(rtx_cache_packets) {
  rtx_seq_ = static_cast<std::uint16_t>(random_u32());
}

Result<void> StreamTx::write_rtp(std::uint8_t pt, std::uint64_t seq, std::uint32_t timestamp, Instant wallclock,
                                 bool marker, const ExtensionValues& ext, bool nackable, SharedBytes payload) {
  if (!*keyed_) return fail(Error::Kind::State, "media written before the connection is up");
  if (std::find(payload_types_.begin(), payload_types_.end(), pt) == payload_types_.end())
    return fail(Error::Kind::Rtp, fmt::format("payload type {} is not negotiated for mid {}", pt, mid_));
  queued_bytes_ += payload.size();
  queue_.push_back(QueuedRtp{pt, static_cast<std::uint16_t>(seq), timestamp, marker, nackable, ext, std::move(payload),
                             wallclock, wallclock, seq});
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

void StreamTx::on_sent(QueuedRtp&& packet, Instant now) {
  const std::size_t size = packet.payload.size();
  on_sent(size);
  last_ = LastSent{packet.pt, packet.timestamp, packet.wallclock};
  trim_window(now);
  window_.push_back({now, size, false});
  window_media_ += size;
  if (packet.nackable && rtx_max_packets_ > 0) {
    // The oldest goes first, so a full cache reuses its slot.
    while (cache_.size() >= rtx_max_packets_)
      cache_.pop_front();
    cache_.push_back({std::move(packet), now, std::nullopt});
  }
  expire_cache(now);
}

void StreamTx::expire_cache(Instant now) {
  while (!cache_.empty() && now - cache_.front().sent > rtx_max_age_)
    cache_.pop_front();
}

void StreamTx::trim_window(Instant now) {
  while (!window_.empty() && now - window_.front().at >= std::chrono::seconds(1)) {
    (window_.front().rtx ? window_rtx_ : window_media_) -= window_.front().bytes;
    window_.pop_front();
  }
}

std::size_t StreamTx::on_nack(std::span<const std::uint16_t> seqs, Instant now, Duration spacing) {
  expire_cache(now);
  trim_window(now);
  std::size_t queued = 0;
  for (const std::uint16_t seq : seqs) {
    if (cache_.empty()) break;
    // The number nearest at or below the newest cached one.
    const std::uint64_t newest = cache_.back().packet.seq_ext;
    const std::uint64_t back = static_cast<std::uint16_t>(static_cast<std::uint16_t>(newest) - seq);
    if (back > newest) continue;
    const std::uint64_t want = newest - back;
    const std::size_t at = cache_index(want);
    if (at == cache_.size() || cache_[at].packet.seq_ext != want) continue;
    Cached& c = cache_[at];
    if (c.resent && now - *c.resent < spacing) continue;
    const std::size_t size = c.packet.payload.size() + (rtx_ssrc_ ? 2 : 0);
    if (rtx_ratio_cap_ &&
        static_cast<double>(window_rtx_ + size) > *rtx_ratio_cap_ * static_cast<double>(window_media_))
      continue;
    c.resent = now;
    window_.push_back({now, size, true});
    window_rtx_ += size;
    rtx_queue_.push_back({c.packet});
    ++queued;
  }
  return queued;
}

std::size_t StreamTx::cache_index(std::uint64_t seq_ext) const {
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

std::optional<Retransmission> StreamTx::pop_retransmission() {
  if (rtx_queue_.empty()) return std::nullopt;
  auto r = std::move(rtx_queue_.front());
  rtx_queue_.pop_front();
  return r;
}

void StreamTx::on_retransmitted(std::size_t bytes, Instant) {
  ++rtx_packets_;
  rtx_bytes_ += bytes;
}

bool StreamTx::fir_is_new(std::uint32_t from, std::uint8_t seq) {
  auto it = fir_seen_.find(from);
  if (it != fir_seen_.end() && it->second == seq) return false;
  fir_seen_[from] = seq;
  return true;
}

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

std::optional<std::uint64_t> StreamRx::accept(std::uint16_t seq, std::size_t bytes, Instant arrival,
                                              std::uint32_t timestamp, std::uint32_t clock, bool retransmitted) {
  const auto ext = seq_.extend(seq);
  const auto previous = register_.max();
  if (!register_.record(ext)) return std::nullopt;
  if (nack_enabled_) nacks_.on_arrival(arrival, ext, previous);
  if (!base_ || ext < *base_) base_ = ext;
  ++packets_;
  bytes_ += bytes;
  if (!retransmitted && clock) {
    // RFC 3550 A.8: transit time differences in RTP units, smoothed by 1/16.
    const std::int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(arrival.time_since_epoch()).count();
    const std::int64_t units = us / 1'000'000 * clock + us % 1'000'000 * clock / 1'000'000;
    const auto transit = static_cast<std::uint32_t>(static_cast<std::uint32_t>(units) - timestamp);
    if (last_transit_) {
      const auto d = static_cast<std::int32_t>(transit - static_cast<std::uint32_t>(*last_transit_));
      jitter_ += (std::abs(static_cast<double>(d)) - jitter_) / 16.0;
    }
    last_transit_ = transit;
  }
  return ext;
}

std::vector<std::uint16_t> StreamRx::due_nacks(Instant now, std::optional<Duration> rtt) {
  std::vector<std::uint16_t> out;
  for (auto s : nacks_.due(now, rtt))
    out.push_back(static_cast<std::uint16_t>(s));
  return out;
}

std::uint64_t StreamRx::expected() const {
  if (!base_ || !register_.max()) return 0;
  return *register_.max() - *base_ + 1;
}

std::optional<ReportBlock> StreamRx::report(Instant now) {
  if (!base_) return std::nullopt;
  const std::uint64_t expected_total = expected();
  const std::int64_t expected_interval = static_cast<std::int64_t>(expected_total - report_expected_);
  const std::int64_t received_interval = static_cast<std::int64_t>(packets_ - report_received_);
  const std::int64_t lost_interval = expected_interval - received_interval;
  report_expected_ = expected_total;
  report_received_ = packets_;
  ReportBlock b;
  b.ssrc = ssrc_;
  b.fraction_lost =
      expected_interval <= 0 || lost_interval <= 0
          ? 0
          : static_cast<std::uint8_t>(std::min<std::int64_t>(255, (lost_interval << 8) / expected_interval));
  const std::int64_t lost = static_cast<std::int64_t>(expected_total) - static_cast<std::int64_t>(packets_);
  b.cumulative_lost = static_cast<std::int32_t>(std::clamp<std::int64_t>(lost, -0x800000, 0x7fffff));
  // The extender starts one cycle up so it can step back below the first number.
  b.highest_seq = static_cast<std::uint32_t>(*register_.max() - (std::uint64_t{1} << 16));
  b.jitter = static_cast<std::uint32_t>(jitter_);
  if (last_sr_) {
    b.lsr = ntp_middle(last_sr_->ntp);
    b.dlsr = to_ntp_short(now - last_sr_->received);
  }
  return b;
}

std::optional<float> StreamRx::take_interval_loss() {
  const std::uint64_t expected_total = expected();
  const std::int64_t expected_interval = static_cast<std::int64_t>(expected_total - stats_expected_);
  const std::int64_t received_interval = static_cast<std::int64_t>(packets_ - stats_received_);
  stats_expected_ = expected_total;
  stats_received_ = packets_;
  if (expected_interval <= 0) return std::nullopt;
  const std::int64_t lost = std::max<std::int64_t>(0, expected_interval - received_interval);
  return static_cast<float>(lost) / static_cast<float>(expected_interval);
}

std::uint64_t ntp_of(Instant t) {
  using namespace std::chrono;
  constexpr std::uint64_t kUnixToNtp = 2208988800ULL;
  const auto d = t.time_since_epoch();
  const auto secs = duration_cast<seconds>(d);
  const auto nanos = static_cast<std::uint64_t>(duration_cast<nanoseconds>(d - secs).count());
  return (static_cast<std::uint64_t>(secs.count()) + kUnixToNtp) << 32 | (nanos << 32) / 1'000'000'000ULL;
}

Duration from_ntp_short(std::uint32_t units) {
  return std::chrono::duration_cast<Duration>(std::chrono::microseconds(std::uint64_t{units} * 1'000'000 / 65536));
}

std::uint32_t to_ntp_short(Duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  if (us <= 0) return 0;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(0xffffffffULL, static_cast<std::uint64_t>(us) * 65536 / 1'000'000));
}

}  // namespace zorvane::rtc
