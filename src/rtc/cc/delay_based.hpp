#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "rtc/base/error.hpp"

namespace zorvane::rtc {

enum class BandwidthUsage : std::uint8_t { Normal, Underusing, Overusing };

// Groups packets sent within 5 ms of each other (and bursts that arrive together) and gives the send and arrival
// spacing between consecutive complete groups.
class InterArrival {
 public:
  struct Deltas {
    Duration send;
    Duration arrival;
    std::int64_t bytes;
  };

  // One received packet: its send instant, its arrival on the receiver's clock, when we learnt of it.
  std::optional<Deltas> on_packet(Instant sent, Duration arrival, Instant now, std::size_t bytes);

 private:
  struct Group {
    std::size_t bytes = 0;
    Instant first_sent{};
    Instant sent{};
    Duration first_arrival{};
    Duration complete{};
    Instant learnt{};
  };
  bool belongs_to_burst(Instant sent, Duration arrival) const;
  void reset();

  std::optional<Group> current_;
  std::optional<Group> previous_;
  int reordered_ = 0;
};

// Filters the delay variation between groups into a trend (least-squares slope over the last groups) and compares
// it with a threshold that adapts to the path, giving over-, under- or normal use.
class TrendlineEstimator {
 public:
  // One group: arrival spacing minus send spacing in ms, and the group's arrival in ms on the receiver's clock.
  void update(double recv_delta_ms, double send_delta_ms, double arrival_ms);

  BandwidthUsage state() const { return state_; }
  double threshold() const { return threshold_; }
  double trend() const { return prev_trend_; }

 private:
  void detect(double trend, double send_delta_ms, double now_ms);
  void update_threshold(double modified_trend, double now_ms);

  std::deque<std::pair<double, double>> history_;  // (arrival ms since the first, smoothed delay ms)
  std::optional<double> first_arrival_ms_;
  double accumulated_delay_ = 0;
  double smoothed_delay_ = 0;
  int deltas_ = 0;
  double prev_trend_ = 0;
  double threshold_ = 12.5;
  std::optional<double> last_threshold_update_ms_;
  double time_over_using_ = -1;
  int overuse_count_ = 0;
  BandwidthUsage state_ = BandwidthUsage::Normal;
};

// Link capacity seen at the last overuses, with its spread, for the AIMD controller's increase mode.
class LinkCapacityEstimator {
 public:
  double upper_bound() const;
  double lower_bound() const;
  void reset() { estimate_kbps_.reset(); }
  void on_overuse(double acked_bps) { update(acked_bps, 0.05); }
  bool has_estimate() const { return estimate_kbps_.has_value(); }
  double estimate() const { return estimate_kbps_.value_or(0) * 1000; }

 private:
  void update(double sample_bps, double alpha);
  double deviation_kbps() const;

  std::optional<double> estimate_kbps_;
  double deviation_ = 0.4;
};

// Additive-increase, multiplicative-decrease of the delay-based rate: down to 0.85 × the acknowledged rate on
// overuse, up by 8 %/s far from the last decrease and by about one packet per response time near it.
class AimdRateControl {
 public:
  AimdRateControl(double initial_bps, double min_bps, double max_bps);

  double update(Instant now, BandwidthUsage usage, std::optional<double> acked_bps);
  // Whether another decrease may follow the last one already (one per round trip, sooner when far too high).
  bool time_to_reduce_further(Instant now, double acked_bps) const;
  void set_estimate(Instant now, double bps);
  void set_rtt(Duration rtt) { rtt_ = rtt; }
  double estimate() const { return current_; }

 private:
  enum class State : std::uint8_t { Hold, Increase, Decrease };
  double near_max_increase_per_second() const;
  double clamp(double bps) const;

  double min_;
  double max_;
  double current_;
  double latest_acked_;
  State state_ = State::Hold;
  std::optional<Instant> last_change_;
  LinkCapacityEstimator capacity_;
  Duration rtt_ = std::chrono::milliseconds(200);
};

}  // namespace zorvane::rtc
