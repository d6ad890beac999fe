#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "rtc/base/error.hpp"

namespace zorvane::rtc {

// The rate at which the receiver acknowledges data, from arrival times and sizes: windows of 500 ms at first,
// then 150 ms, smoothed by how far each sample strays from the estimate.
class AckedBitrateEstimator {
 public:
  void on_packet(Duration arrival, std::size_t bytes);
  std::optional<double> bitrate() const;  // bit/s

 private:
  std::optional<double> sample(double now_ms, std::size_t bytes, double window_ms);

  double estimate_kbps_ = -1;
  double variance_ = 50;
  double window_ms_ = 0;
  double sum_bytes_ = 0;
  std::optional<double> prev_ms_;
};

// Cuts the rate when the receiver misses more than 10 % of the packets, lets it grow below 2 %, holds it between;
// the result never exceeds the delay-based rate.
class LossBasedController {
 public:
  LossBasedController(double initial_bps, double min_bps, double max_bps);

  // `lost` of `packets` reported missing; losses are judged over at least 20 packets and a second.
  void on_packets(Instant now, std::size_t lost, std::size_t packets);
  void set_delay_limit(Instant now, double bps);
  void set_rtt(Duration rtt) { rtt_ = rtt; }
  // Re-evaluates the rate at `now`.
  void update(Instant now);
  double target() const { return target_; }
  std::optional<double> last_loss() const { return loss_; }

 private:
  void set_target(double bps);
  void update_min_history(Instant now);

  double min_;
  double max_;
  double target_;
  double delay_limit_;
  std::size_t lost_acc_ = 0;
  std::size_t expected_acc_ = 0;
  std::optional<Instant> window_start_;
  std::optional<double> loss_;
  std::optional<Instant> last_report_;
  std::optional<Instant> last_decrease_;
  bool decreased_since_report_ = false;
  Duration rtt_ = std::chrono::milliseconds(200);
  std::deque<std::pair<Instant, double>> min_history_;  // increasing targets of the last second
};

}  // namespace zorvane::rtc
