#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "rtc/base/error.hpp"
#include "rtc/cc/delay_based.hpp"
#include "rtc/cc/loss_based.hpp"

namespace zorvane::rtc {

// Receive-side estimation of what a path carries from one sender, from the abs-send-time its packets carry and
// when they arrived here: the send side's grouping, trend and AIMD on the receiver's clock, with the incoming
// rate standing for the acknowledged one. What a receiver tells the sender by REMB.
class ReceiveSideBwe {
 public:
  ReceiveSideBwe(double min_bps = 30'000, double max_bps = 50'000'000);

  // One packet: its abs-send-time (24-bit 6.18 fixed-point seconds, wrapping every 64 s), its arrival, its
  // size on the wire.
  void on_packet(std::uint32_t abs_send_time, Instant arrival, std::size_t bytes);

  // None until the incoming rate is known.
  std::optional<double> estimate() const;
  BandwidthUsage usage() const { return trendline_.state(); }
  std::optional<double> incoming_bps() const { return incoming_.bitrate(); }

 private:
  InterArrival inter_arrival_;
  TrendlineEstimator trendline_;
  AimdRateControl aimd_;
  AckedBitrateEstimator incoming_;
  bool started_ = false;
  std::optional<Instant> origin_;
  std::uint32_t last_raw_ = 0;
  std::int64_t send_units_ = 0;  // abs-send-time unwrapped, in units of 2^-18 s
};

}  // namespace zorvane::rtc
