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
      cache_(rtx_cache_packets) {
  rtx_seq_ = static_cast<std::uint16_t>(random_u32());
}

Result<void> StreamTx::write_rtp(std::uint8_t pt, std::uint64_t seq, std::uint32_t timestamp, Instant wallclock,
                                 bool marker, const ExtensionValues& ext, bool nackable, SharedBytes payload) {
  if (!*keyed_) return fail(Error::Kind::State, "media written before the connection is up");
  if (std::find(payload_types_.begin(), payload_types_.end(), pt) == payload_types_.end())
    return fail(Error::Kind::Rtp, fmt::format("payload type {} is not negotiated for mid {}", pt, mid_));
  queue_.push(QueuedRtp{pt, static_cast<std::uint16_t>(seq), timestamp, marker, nackable, ext, std::move(payload),
                        wallclock, wallclock, seq});
  return {};
}

void StreamTx::on_sent(QueuedRtp&& packet, Instant now) {
  ++packets_sent_;
  bytes_sent_ += packet.payload.size();
  last_ = LastSent{packet.pt, packet.timestamp, packet.wallclock};
  cache_.on_sent(std::move(packet), now);
}

bool StreamTx::fir_is_new(std::uint32_t from, std::uint8_t seq) {
  auto it = fir_seen_.find(from);
  if (it != fir_seen_.end() && it->second == seq) return false;
  fir_seen_[from] = seq;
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
