#include "rtc/cc/loss_based.hpp"

#include <algorithm>
#include <cmath>

namespace zorvane::rtc {
namespace {

constexpr double kInitialWindowMs = 500;
constexpr double kWindowMs = 150;
constexpr double kUncertaintyScale = 10;

constexpr std::size_t kMinPackets = 20;
// Feedback comes every ~100 ms, too few packets to judge loss by; judge it over about an RTCP report's span.
constexpr Duration kLossWindow = std::chrono::milliseconds(1000);
constexpr double kLowLoss = 0.02;
constexpr double kHighLoss = 0.10;
constexpr Duration kIncreaseInterval = std::chrono::milliseconds(1000);
constexpr Duration kDecreaseInterval = std::chrono::milliseconds(300);
// Loss reports older than this no longer steer the rate.
constexpr Duration kReportValidity = std::chrono::milliseconds(6000);

}  // namespace

// ---- AckedBitrateEstimator

std::optional<double> AckedBitrateEstimator::sample(double now_ms, std::size_t bytes, double rate_window_ms) {
  if (prev_ms_ && now_ms < *prev_ms_) {
    prev_ms_.reset();
    sum_bytes_ = 0;
    window_ms_ = 0;
  }
  if (prev_ms_) {
    window_ms_ += now_ms - *prev_ms_;
    // A gap longer than the window: no data was sent, which says nothing about the rate.
    if (now_ms - *prev_ms_ > rate_window_ms) {
      sum_bytes_ = 0;
      window_ms_ = std::fmod(window_ms_, rate_window_ms);
    }
  }
  prev_ms_ = now_ms;
  std::optional<double> out;
  if (window_ms_ >= rate_window_ms) {
    out = 8 * sum_bytes_ / rate_window_ms;  // kbit/s
    window_ms_ -= rate_window_ms;
    sum_bytes_ = 0;
  }
  sum_bytes_ += static_cast<double>(bytes);
  return out;
}

void AckedBitrateEstimator::on_packet(Duration arrival, std::size_t bytes) {
  const double now_ms = std::chrono::duration<double, std::milli>(arrival).count();
  const double window = estimate_kbps_ < 0 ? kInitialWindowMs : kWindowMs;
  auto s = sample(now_ms, bytes, window);
  if (!s) return;
  if (estimate_kbps_ < 0) {
    estimate_kbps_ = *s;
    return;
  }
  // Samples far from the estimate count less, so a burst or a stall moves it only a little.
  const double uncertainty = kUncertaintyScale * std::abs(estimate_kbps_ - *s) / std::max(estimate_kbps_, 1e-9);
  const double sample_var = uncertainty * uncertainty;
  const double predicted_var = variance_ + 5.0;
  estimate_kbps_ = (sample_var * estimate_kbps_ + predicted_var * *s) / (sample_var + predicted_var);
  estimate_kbps_ = std::max(estimate_kbps_, 0.0);
  variance_ = sample_var * predicted_var / (sample_var + predicted_var);
}

std::optional<double> AckedBitrateEstimator::bitrate() const {
  if (estimate_kbps_ < 0) return std::nullopt;
  return estimate_kbps_ * 1000;
}

// ---- LossBasedController

LossBasedController::LossBasedController(double initial_bps, double min_bps, double max_bps)
    : min_(min_bps), max_(max_bps), target_(std::clamp(initial_bps, min_bps, max_bps)), delay_limit_(max_bps) {}

void LossBasedController::set_target(double bps) {
  target_ = std::clamp(std::min(bps, delay_limit_), min_, max_);
}

void LossBasedController::set_delay_limit(Instant now, double bps) {
  delay_limit_ = bps;
  set_target(target_);
  update_min_history(now);
}

void LossBasedController::on_packets(Instant now, std::size_t lost, std::size_t packets) {
  if (packets == 0) return;
  if (expected_acc_ == 0 && !window_start_) window_start_ = now;
  lost_acc_ += lost;
  expected_acc_ += packets;
  if (expected_acc_ < kMinPackets || now - *window_start_ < kLossWindow) return;
  window_start_ = now;
  loss_ = static_cast<double>(lost_acc_) / static_cast<double>(expected_acc_);
  lost_acc_ = 0;
  expected_acc_ = 0;
  decreased_since_report_ = false;
  last_report_ = now;
}

void LossBasedController::update_min_history(Instant now) {
  while (!min_history_.empty() && now - min_history_.front().first + std::chrono::milliseconds(1) > kIncreaseInterval)
    min_history_.pop_front();
  while (!min_history_.empty() && target_ <= min_history_.back().second)
    min_history_.pop_back();
  min_history_.emplace_back(now, target_);
}

void LossBasedController::update(Instant now) {
  update_min_history(now);
  if (!last_report_ || now - *last_report_ >= kReportValidity) {
    set_target(target_);
    return;
  }
  if (*loss_ <= kLowLoss) {
    // Grow from the lowest rate of the last second, so the growth is at most 8 % a second however often this runs.
    set_target(min_history_.front().second * 1.08 + 1000);
    return;
  }
  if (*loss_ > kHighLoss && !decreased_since_report_ &&
      (!last_decrease_ || now - *last_decrease_ >= kDecreaseInterval + rtt_)) {
    last_decrease_ = now;
    decreased_since_report_ = true;
    set_target(target_ * (1 - 0.5 * *loss_));
    return;
  }
  set_target(target_);
}

}  // namespace zorvane::rtc
