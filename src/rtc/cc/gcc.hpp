#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/cc/delay_based.hpp"
#include "rtc/cc/loss_based.hpp"
#include "rtc/cc/twcc_send_register.hpp"

namespace zorvane::rtc {

struct GccConfig {
  double initial_bps = 300'000;
  double min_bps = 30'000;
  double max_bps = 50'000'000;
  double pacing_factor = 2.5;  // the pacer runs this much above the target so bursts leave quickly
};

// Send-side bandwidth estimation from transport-wide feedback: a delay-based estimate (groups, trendline,
// adaptive threshold, AIMD), an acknowledged-rate estimate and a loss-based controller; the target is the lower
// of the delay- and loss-based rates.
class Gcc {
 public:
  explicit Gcc(GccConfig config = {});

  // The results `TwccSendRegister::on_feedback` gave for feedback received at `now`.
  void on_feedback(Instant now, std::span<const PacketResult> results);
  // A round-trip time measured elsewhere (RTCP reports); feedback supplies one until this is called.
  void set_rtt(Duration rtt);

  double target_bps() const { return loss_.target(); }
  double pacing_bps() const { return target_bps() * config_.pacing_factor; }
  double delay_based_bps() const { return aimd_.estimate(); }
  std::optional<double> acked_bps() const { return acked_.bitrate(); }
  BandwidthUsage usage() const { return trendline_.state(); }
  Duration rtt() const { return rtt_; }

  // The target when it changed since the last call (the first call gives the initial one).
  std::optional<double> take_estimate();

 private:
  void update_rtt(Instant now, std::span<const PacketResult> results);

  GccConfig config_;
  InterArrival inter_arrival_;
  TrendlineEstimator trendline_;
  AimdRateControl aimd_;
  AckedBitrateEstimator acked_;
  LossBasedController loss_;
  std::deque<Duration> feedback_rtts_;
  bool external_rtt_ = false;
  Duration rtt_ = std::chrono::milliseconds(200);
  std::optional<Instant> first_overuse_cut_;
  std::optional<double> reported_;
  std::vector<const PacketResult*> by_arrival_;
};

}  // namespace zorvane::rtc
