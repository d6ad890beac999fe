#include "rtc/cc/delay_based.hpp"

#include <algorithm>
#include <cmath>

namespace zorvane::rtc {
namespace {

using std::chrono::milliseconds;

constexpr Duration kGroupLength = milliseconds(5);
constexpr Duration kBurstDelta = milliseconds(5);
constexpr Duration kMaxBurst = milliseconds(100);
constexpr Duration kArrivalJump = milliseconds(3000);
constexpr int kReorderedReset = 3;

constexpr std::size_t kTrendWindow = 20;
constexpr double kSmoothing = 0.9;
constexpr double kThresholdGain = 4.0;
constexpr double kMaxAdaptOffsetMs = 15.0;
constexpr double kOverusingTimeMs = 10.0;
constexpr int kMinDeltas = 60;
constexpr int kMaxDeltas = 1000;
constexpr double kUp = 0.0087;
constexpr double kDown = 0.039;

constexpr double kBeta = 0.85;

double seconds(Duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

// ---- InterArrival

void InterArrival::reset() {
  current_.reset();
  previous_.reset();
  reordered_ = 0;
}

bool InterArrival::belongs_to_burst(Instant sent, Duration arrival) const {
  const Duration arrival_delta = arrival - current_->complete;
  const Duration send_delta = sent - current_->sent;
  if (send_delta == Duration::zero()) return true;
  const Duration propagation_delta = arrival_delta - send_delta;
  return propagation_delta < Duration::zero() && arrival_delta <= kBurstDelta &&
         arrival - current_->first_arrival < kMaxBurst;
}

std::optional<InterArrival::Deltas> InterArrival::on_packet(Instant sent, Duration arrival, Instant now,
                                                            std::size_t bytes) {
  std::optional<Deltas> out;
  if (!current_) {
    current_ = Group{0, sent, sent, arrival, arrival, now};
  } else if (sent < current_->first_sent) {
    return std::nullopt;  // reordered behind the group in progress
  } else if (!belongs_to_burst(sent, arrival) && sent - current_->first_sent > kGroupLength) {
    if (previous_) {
      const Duration send_delta = current_->sent - previous_->sent;
      const Duration arrival_delta = current_->complete - previous_->complete;
      const Duration local_delta = current_->learnt - previous_->learnt;
      if (arrival_delta - local_delta >= kArrivalJump) {
        // The receiver's clock jumped (or it restarted): start over.
        reset();
        current_ = Group{bytes, sent, sent, arrival, arrival, now};
        return std::nullopt;
      }
      if (arrival_delta < Duration::zero()) {
        if (++reordered_ >= kReorderedReset) reset();
        if (!current_) current_ = Group{bytes, sent, sent, arrival, arrival, now};
        return std::nullopt;
      }
      reordered_ = 0;
      out = Deltas{send_delta, arrival_delta,
                   static_cast<std::int64_t>(current_->bytes) - static_cast<std::int64_t>(previous_->bytes)};
    }
    previous_ = current_;
    current_ = Group{0, sent, sent, arrival, arrival, now};
  } else {
    current_->sent = std::max(current_->sent, sent);
  }
  current_->bytes += bytes;
  current_->complete = arrival;
  current_->learnt = now;
  return out;
}

// ---- TrendlineEstimator

void TrendlineEstimator::update(double recv_delta_ms, double send_delta_ms, double arrival_ms) {
  const double delta_ms = recv_delta_ms - send_delta_ms;
  deltas_ = std::min(deltas_ + 1, kMaxDeltas);
  if (!first_arrival_ms_) first_arrival_ms_ = arrival_ms;
  accumulated_delay_ += delta_ms;
  smoothed_delay_ = kSmoothing * smoothed_delay_ + (1 - kSmoothing) * accumulated_delay_;
  history_.emplace_back(arrival_ms - *first_arrival_ms_, smoothed_delay_);
  if (history_.size() > kTrendWindow) history_.pop_front();

  double trend = prev_trend_;
  if (history_.size() == kTrendWindow) {
    double sx = 0, sy = 0;
    for (auto [x, y] : history_) {
      sx += x;
      sy += y;
    }
    const double mx = sx / static_cast<double>(history_.size());
    const double my = sy / static_cast<double>(history_.size());
    double num = 0, den = 0;
    for (auto [x, y] : history_) {
      num += (x - mx) * (y - my);
      den += (x - mx) * (x - mx);
    }
    if (den != 0) trend = num / den;
  }
  detect(trend, send_delta_ms, arrival_ms);
}

void TrendlineEstimator::detect(double trend, double send_delta_ms, double now_ms) {
  if (deltas_ < 2) {
    state_ = BandwidthUsage::Normal;
    return;
  }
  const double modified_trend = std::min(deltas_, kMinDeltas) * trend * kThresholdGain;
  if (modified_trend > threshold_) {
    if (time_over_using_ < 0)
      time_over_using_ = send_delta_ms / 2;  // assume the overuse began halfway through this delta
    else
      time_over_using_ += send_delta_ms;
    ++overuse_count_;
    if (time_over_using_ > kOverusingTimeMs && overuse_count_ > 1 && trend >= prev_trend_) {
      time_over_using_ = 0;
      overuse_count_ = 0;
      state_ = BandwidthUsage::Overusing;
    }
  } else if (modified_trend < -threshold_) {
    time_over_using_ = -1;
    overuse_count_ = 0;
    state_ = BandwidthUsage::Underusing;
  } else {
    time_over_using_ = -1;
    overuse_count_ = 0;
    state_ = BandwidthUsage::Normal;
  }
  prev_trend_ = trend;
  update_threshold(modified_trend, now_ms);
}

void TrendlineEstimator::update_threshold(double modified_trend, double now_ms) {
  if (!last_threshold_update_ms_) last_threshold_update_ms_ = now_ms;
  const double magnitude = std::abs(modified_trend);
  // A spike far above the threshold (a route change, a burst) must not drag it up.
  if (magnitude > threshold_ + kMaxAdaptOffsetMs) {
    last_threshold_update_ms_ = now_ms;
    return;
  }
  const double k = magnitude < threshold_ ? kDown : kUp;
  const double dt = std::min(now_ms - *last_threshold_update_ms_, 100.0);
  threshold_ = std::clamp(threshold_ + k * (magnitude - threshold_) * dt, 6.0, 600.0);
  last_threshold_update_ms_ = now_ms;
}

// ---- LinkCapacityEstimator

double LinkCapacityEstimator::deviation_kbps() const {
  return std::sqrt(deviation_ * estimate_kbps_.value_or(0));
}

double LinkCapacityEstimator::upper_bound() const {
  if (!estimate_kbps_) return INFINITY;
  return (*estimate_kbps_ + 3 * deviation_kbps()) * 1000;
}

double LinkCapacityEstimator::lower_bound() const {
  if (!estimate_kbps_) return 0;
  return std::max(0.0, *estimate_kbps_ - 3 * deviation_kbps()) * 1000;
}

void LinkCapacityEstimator::update(double sample_bps, double alpha) {
  const double sample = sample_bps / 1000;
  estimate_kbps_ = estimate_kbps_ ? (1 - alpha) * *estimate_kbps_ + alpha * sample : sample;
  const double norm = std::max(*estimate_kbps_, 1.0);
  const double error = *estimate_kbps_ - sample;
  deviation_ = std::clamp((1 - alpha) * deviation_ + alpha * error * error / norm, 0.4, 2.5);
}

// ---- AimdRateControl

AimdRateControl::AimdRateControl(double initial_bps, double min_bps, double max_bps)
    : min_(min_bps), max_(max_bps), current_(std::clamp(initial_bps, min_bps, max_bps)), latest_acked_(current_) {}

double AimdRateControl::clamp(double bps) const {
  return std::clamp(bps, min_, max_);
}

void AimdRateControl::set_estimate(Instant now, double bps) {
  current_ = clamp(bps);
  last_change_ = now;
}

bool AimdRateControl::time_to_reduce_further(Instant now, double acked_bps) const {
  const Duration interval = std::clamp<Duration>(rtt_, milliseconds(10), milliseconds(200));
  if (!last_change_ || now - *last_change_ >= interval) return true;
  return acked_bps < 0.5 * current_;
}

double AimdRateControl::near_max_increase_per_second() const {
  // About one packet per response time, for a 30 fps stream of 1200-byte packets at the current rate.
  const double frame_bits = current_ / 30.0;
  const double packets_per_frame = std::ceil(frame_bits / (1200.0 * 8));
  const double packet_bits = frame_bits / std::max(packets_per_frame, 1.0);
  const double response_s = seconds(rtt_ + milliseconds(100));
  return std::max(4000.0, packet_bits / response_s);
}

double AimdRateControl::update(Instant now, BandwidthUsage usage, std::optional<double> acked_bps) {
  const double acked = acked_bps.value_or(latest_acked_);
  if (acked_bps) latest_acked_ = *acked_bps;

  switch (usage) {
    case BandwidthUsage::Normal:
      if (state_ == State::Hold) {
        last_change_ = now;
        state_ = State::Increase;
      }
      break;
    case BandwidthUsage::Overusing:
      state_ = State::Decrease;
      break;
    case BandwidthUsage::Underusing:
      state_ = State::Hold;
      break;
  }

  std::optional<double> next;
  // Never run far ahead of what actually gets through.
  const double throughput_limit = 1.5 * acked + 10'000;
  switch (state_) {
    case State::Hold:
      break;
    case State::Increase: {
      if (acked > capacity_.upper_bound()) capacity_.reset();
      if (current_ < throughput_limit) {
        double increase;
        if (capacity_.has_estimate()) {
          const double dt = last_change_ ? seconds(now - *last_change_) : 0;
          increase = near_max_increase_per_second() * dt;
        } else {
          const double dt = last_change_ ? std::min(seconds(now - *last_change_), 1.0) : 1.0;
          increase = std::max(current_ * (std::pow(1.08, dt) - 1), 1000.0);
        }
        next = std::min(current_ + increase, throughput_limit);
      }
      last_change_ = now;
      break;
    }
    case State::Decrease: {
      double decreased = acked * kBeta;
      if (decreased > 5000) decreased -= 5000;
      if (decreased > current_ && capacity_.has_estimate()) decreased = kBeta * capacity_.estimate();
      if (decreased < current_) next = decreased;
      if (acked < capacity_.lower_bound()) capacity_.reset();
      capacity_.on_overuse(acked);
      state_ = State::Hold;  // until the queues have drained
      last_change_ = now;
      break;
    }
  }
  current_ = clamp(next.value_or(current_));
  return current_;
}

}  // namespace zorvane::rtc
