#include "rtc/cc/gcc.hpp"

#include <algorithm>
#include <numeric>

namespace zorvane::rtc {
namespace {

constexpr std::size_t kRttSamples = 32;
constexpr Duration kInitialCutInterval = std::chrono::milliseconds(200);

double ms(Duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

Gcc::Gcc(GccConfig config)
    : config_(config),
      aimd_(config.initial_bps, config.min_bps, config.max_bps),
      loss_(config.initial_bps, config.min_bps, config.max_bps) {}

void Gcc::set_rtt(Duration rtt) {
  external_rtt_ = true;
  rtt_ = rtt;
  aimd_.set_rtt(rtt);
  loss_.set_rtt(rtt);
}

void Gcc::update_rtt(Instant now, std::span<const PacketResult> results) {
  if (external_rtt_) return;
  // The round trip of each packet, less the time it waited at the receiver for the feedback to leave.
  std::optional<Duration> newest_arrival;
  for (const auto& r : results)
    if (r.arrival && (!newest_arrival || *r.arrival > *newest_arrival)) newest_arrival = r.arrival;
  if (!newest_arrival) return;
  std::optional<Duration> best;
  for (const auto& r : results) {
    if (!r.arrival) continue;
    const Duration rtt = (now - r.sent) - (*newest_arrival - *r.arrival);
    if (!best || rtt < *best) best = rtt;
  }
  feedback_rtts_.push_back(std::max(*best, Duration::zero()));
  if (feedback_rtts_.size() > kRttSamples) feedback_rtts_.pop_front();
  rtt_ = std::accumulate(feedback_rtts_.begin(), feedback_rtts_.end(), Duration::zero()) /
         static_cast<long>(feedback_rtts_.size());
  aimd_.set_rtt(rtt_);
  loss_.set_rtt(rtt_);
}

void Gcc::on_feedback(Instant now, std::span<const PacketResult> results) {
  if (results.empty()) return;
  update_rtt(now, results);

  std::size_t lost = 0;
  by_arrival_.clear();
  for (const auto& r : results) {
    if (r.arrival)
      by_arrival_.push_back(&r);
    else
      ++lost;
  }
  loss_.on_packets(now, lost, results.size());

  std::stable_sort(by_arrival_.begin(), by_arrival_.end(),
                   [](const PacketResult* a, const PacketResult* b) { return *a->arrival < *b->arrival; });
  for (const PacketResult* r : by_arrival_)
    acked_.on_packet(*r->arrival, r->bytes);
  const std::optional<double> acked = acked_.bitrate();

  for (const PacketResult* r : by_arrival_) {
    if (auto d = inter_arrival_.on_packet(r->sent, *r->arrival, now, r->bytes))
      trendline_.update(ms(d->arrival), ms(d->send), ms(*r->arrival));
  }

  if (!by_arrival_.empty()) {
    if (trendline_.state() == BandwidthUsage::Overusing) {
      if (acked) {
        if (aimd_.time_to_reduce_further(now, *acked)) aimd_.update(now, BandwidthUsage::Overusing, acked);
      } else if (!first_overuse_cut_ || now - *first_overuse_cut_ >= kInitialCutInterval) {
        // Overuse before anything was acknowledged: halve, at most every 200 ms.
        first_overuse_cut_ = now;
        aimd_.set_estimate(now, aimd_.estimate() / 2);
      }
    } else {
      aimd_.update(now, trendline_.state(), acked);
    }
    loss_.set_delay_limit(now, aimd_.estimate());
  }
  loss_.update(now);
}

std::optional<double> Gcc::take_estimate() {
  const double t = target_bps();
  if (reported_ && *reported_ == t) return std::nullopt;
  reported_ = t;
  return t;
}

}  // namespace zorvane::rtc
